#pragma once
// The embedded web files: lookup by key and Brotli decompression on request.
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/webview/context.hpp"

namespace platform::webview {

struct ServedFile {
    std::string key;  // the file that answered, after the fallbacks
    std::string mime;
    std::string body;  // decompressed
};

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view key);
Result<std::string> decompress(const EmbeddedAsset& asset);

// The file that answers a request path (see resolve_asset_key), decompressed.
Result<ServedFile> serve(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace platform::webview
