/*
 * Decodes the Base64 text of minisign key and signature files and checks a message against them
 * with libsodium. The text has two Base64 layers: the outer one yields the file's lines, and the
 * second line decodes again to a two-letter algorithm mark, an 8-byte key id and the key or
 * signature bytes. Each step returns its failure as a Result error, so later steps see only data
 * of the right length. A message is accepted when both its signature and the global signature
 * verify under the same key.
 */
#include "platform/signature/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Runs sodium_init once, on first use, and remembers the outcome, a failure included. The test is
// >= 0 because sodium_init returns 1 when the library was already initialised.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> from_base64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // The output is never longer than the text, since 4 characters give at most 3 bytes. With no
    // characters to ignore and no end pointer, a space, a line end or trailing text makes the
    // whole decode fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        // Must come before the remove_prefix: npos + 1 wraps to 0, so an unterminated last line
        // would be read forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads N bytes without checking the length, so callers must have checked the size of `source`
// first.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& target, std::string_view source) {
    std::copy_n(source.begin(), N, target.begin());
}

// The Base64 text of a minisign file, as its lines; `what` names it in errors.
Result<std::vector<std::string>> file_lines(std::string_view base64_text, std::string_view what, size_t count) {
    const auto text = from_base64(base64_text);
    if (!text) return fail("the " + std::string(what) + " is not valid Base64");
    auto lines = lines_of(*text);
    // The count is tested first, so lines[0] exists when it is read. Lines beyond `count` are
    // accepted and ignored.
    if (lines.size() < count || !lines[0].starts_with(untrusted_prefix)) {
        return fail("the " + std::string(what) + " is not a minisign file");
    }
    return lines;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_text) {
    auto lines = file_lines(base64_text, "public key", 2);
    if (!lines) return fail(lines.error());
    const auto bytes = from_base64((*lines)[1]);
    // 42 bytes = 2 of mark + 8 of key id + 32 of key, which makes the fixed offsets below valid.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
        return fail("the public key is not a minisign Ed25519 key");
    }
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<Signature> decode_signature(std::string_view base64_text) {
    auto lines = file_lines(base64_text, "signature", 4);
    if (!lines) return fail(lines.error());
    const auto bytes = from_base64((*lines)[1]);
    // 74 bytes = 2 of mark + 8 of key id + 64 of signature.
    if (!bytes || bytes->size() != 74 || (bytes->substr(0, 2) != "Ed" && bytes->substr(0, 2) != "ED")) {
        return fail("the signature is not a minisign Ed25519 signature");
    }
    if (!(*lines)[2].starts_with(trusted_prefix)) return fail("the signature has no trusted comment");
    const auto global = from_base64((*lines)[3]);
    if (!global || global->size() != 64) return fail("the signature's global signature is not valid");
    Signature signature;
    signature.prehashed = bytes->substr(0, 2) == "ED";
    copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
    signature.trusted_comment = (*lines)[2].substr(trusted_prefix.size());
    copy_bytes(signature.global_signature, *global);
    return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
    if (!sodium_ready()) return fail("the cryptography library could not be initialised");
    // The id only selects the clearer error; whether the key matches is decided by the signature
    // checks below.
    if (key.key_id != signature.key_id) return fail(different_key_text);

    // Declared outside the branch because signed_bytes may point into it until the check is done.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const auto* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
    size_t signed_length = message.size();
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), signed_bytes, signed_length, nullptr, 0);
        signed_bytes = digest.data();
        signed_length = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length, key.key.data()) != 0) {
        return fail(verification_failed_text);
    }
    // The trusted comment is signed together with the signature, so it cannot
    // be changed without notice either.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    // The order is fixed: 64 raw signature bytes, then the comment without its prefix or line end.
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return fail(verification_failed_text);
    }
    return {};
}

// The key is decoded first, so its error is the one returned when both texts are bad.
Result<void> verify(std::string_view public_key_text, std::string_view signature_text, std::string_view message) {
    auto key = decode_public_key(public_key_text);
    if (!key) return fail(key.error());
    auto signature = decode_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify(*key, *signature, message);
}

}  // namespace platform::minisign
