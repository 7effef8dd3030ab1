/*
 * Finds Brotli-compressed files in a table by key and unpacks them anew on each request: serve()
 * lets resolve_asset_key pick the key, with find_asset telling it which candidates exist, then
 * decompresses that entry.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "policy.hpp"

namespace platform::webview {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view key) {
    const auto found =
        std::find_if(assets.begin(), assets.end(), [&](const EmbeddedAsset& asset) { return asset.key == key; });
    // Points into the caller's table, so it is valid only as long as that table.
    return found == assets.end() ? nullptr : &*found;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::string body(asset.original_size, '\0');
    size_t decoded_size = body.size();
    const auto status = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(body.data()));
    // Brotli sets decoded_size to the bytes it wrote; a stream shorter than original_size would
    // leave zero bytes at the end of the body.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) {
        return fail("embedded file " + std::string(asset.key) + " does not decompress");
    }
    return body;
}

Result<ServedFile> serve(std::span<const EmbeddedAsset> assets, std::string_view path) {
    const auto key = resolve_asset_key(path, [&](std::string_view candidate) { return find_asset(assets, candidate); });
    if (!key) return fail("no embedded file answers " + std::string(path));
    const EmbeddedAsset* asset = find_asset(assets, *key);
    auto body = decompress(*asset);
    if (!body) return fail(body.error());
    return ServedFile{*key, std::string(asset->mime), std::move(*body)};
}

}  // namespace platform::webview
