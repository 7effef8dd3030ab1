// Fuzzes the minisign decoders and the check with any text a release manifest
// or a setting can carry: each input is read as a public key, as a signature
// and as the signed bytes.
//
// Properties: what decodes encodes back to the same key or signature; only the
// genuine signature of the genuine bytes verifies under the genuine key (no
// other signature text, trusted comment or message gets through); a key of
// another id is told apart as such.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/signature/minisign.hpp"
#include "platform/testing/fuzz.hpp"
#include "platform/testing/minisign.hpp"

namespace {

namespace minisign = platform::minisign;
using platform::testing::base64_of;
using platform::testing::require;

// A throw-away key made for these seeds (its secret half was not kept), and
// the two forms of signature of one message.
constexpr std::string_view public_key_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTk2NTFFN0IzOTE5NTlGNgpSV1QyV1JrNWV4NWxXYVU0aVk2M0tveDc4ZitEcU"
    "VxUEpkUUdEYy9SRVRLOFNXbEZiL3h1ckhELwo=";
constexpr std::string_view prehashed_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUMldSazVleDVsV2NtVENSS0FMd1VjL1BPazRMam"
    "9WbFhvRmFqRWJVemIzYWZsSWxJS3UrQjdIMGVZdXJTdHVFdUhKZElDVjBBUUFVTVNOaUk2VGU4OTluSFYyVzh5NGcwPQp0cnVzdGVkIGNvbW1lbnQ6"
    "IHRpbWVzdGFtcDoxNzY1MDAwMDAwCWZpbGU6cmVsZWFzZS0yLjUuMAp3MHVpRzlRT2lMeVZ1WTBLZ1ZGSnkyL0x3RWRsazRjb0Y4d3lhMXBmcWJOZj"
    "VIWXJJak5uK2hzcFFQWTBJaW1FTlYzb2lRa3ZXWklvOG03OUFVM3NEUT09Cg==";
constexpr std::string_view legacy_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldUMldSazVleDVsV1lpUlhMVDN3cWZzVHY0dWtNT2"
    "VPTFJrQlAvUmNqSVo3RzBxQTJsOTF0d2dmbDlucWwreVdTWjIzUCtMMUNhSkpRcmYyQjZ0bWpxemFnY0NYcTcyd2dzPQp0cnVzdGVkIGNvbW1lbnQ6"
    "IHRpbWVzdGFtcDoxNzY1MDAwMDAwCWZpbGU6cmVsZWFzZS0yLjUuMApEb01IdjRxZUJYeVFKTjlTR1FUS2lydHd5T1F4MmE0Mmk3SVFBWDFMRFlQSH"
    "BHUHkrbmxVdWJOWkw0ejJHRmxGV01uUjBuN281MEs2OEx6cW9vMy9EUT09Cg==";
constexpr std::string_view message = "the program file of release 2.5.0\n";

std::string bytes_of(const auto& array) { return std::string(array.begin(), array.end()); }

// The key file as minisign writes it, in Base64.
std::string key_file(const minisign::PublicKey& key) {
    return base64_of("untrusted comment: again\n" + base64_of("Ed" + bytes_of(key.key_id) + bytes_of(key.key)) + "\n");
}

std::string signature_file(const minisign::Signature& signature) {
    const std::string line =
        std::string(signature.prehashed ? "ED" : "Ed") + bytes_of(signature.key_id) + bytes_of(signature.signature);
    return base64_of("untrusted comment: again\n" + base64_of(line) + "\ntrusted comment: " +
                     signature.trusted_comment + "\n" + base64_of(bytes_of(signature.global_signature)) + "\n");
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

struct Genuine {
    minisign::PublicKey key = *minisign::decode_public_key(public_key_text);
    minisign::Signature prehashed = *minisign::decode_signature(prehashed_text);
    minisign::Signature legacy = *minisign::decode_signature(legacy_text);
    Genuine() {
        require(static_cast<bool>(minisign::verify(key, prehashed, message)),
                "the genuine prehashed signature verifies");
        require(static_cast<bool>(minisign::verify(key, legacy, message)), "the genuine legacy signature verifies");
    }
};

void check_as_key(const Genuine& genuine, std::string_view text) {
    const auto key = minisign::decode_public_key(text);
    if (!key) return;
    const auto again = minisign::decode_public_key(key_file(*key));
    require(again && again->key_id == key->key_id && again->key == key->key, "a decoded key encodes back to itself",
            text);
    const auto checked = minisign::verify(*key, genuine.prehashed, message);
    if (key->key_id != genuine.key.key_id) {
        require(!checked && checked.error() == minisign::different_key_text, "a key of another id is told apart", text);
    } else if (checked) {
        require(key->key == genuine.key.key, "only the genuine key verifies the genuine signature", text);
    }
}

void check_as_signature(const Genuine& genuine, std::string_view text) {
    const auto signature = minisign::decode_signature(text);
    if (!signature) return;
    const auto again = minisign::decode_signature(signature_file(*signature));
    require(again && same(*again, *signature), "a decoded signature encodes back to itself", text);
    if (minisign::verify(genuine.key, *signature, message)) {
        require(same(*signature, genuine.prehashed) || same(*signature, genuine.legacy),
                "only the genuine signature verifies", text);
    }
}

void check_as_message(const Genuine& genuine, std::string_view bytes) {
    for (const auto* signature : {&genuine.prehashed, &genuine.legacy}) {
        require(static_cast<bool>(minisign::verify(genuine.key, *signature, bytes)) == (bytes == message),
                "a signature verifies its own bytes and no others", bytes);
    }
    // The one-step form reads any key or signature text without harm.
    (void)minisign::verify(bytes, prehashed_text, message);
    (void)minisign::verify(public_key_text, bytes, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Genuine genuine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_as_key(genuine, text);
    check_as_signature(genuine, text);
    check_as_message(genuine, text);
    return 0;
}
