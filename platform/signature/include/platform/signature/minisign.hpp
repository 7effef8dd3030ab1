#pragma once
// Verification of minisign signatures (Ed25519, in the legacy form over the
// message and in the prehashed form over its BLAKE2b-512 digest).
//
// Keys and signatures travel as Base64 text of the whole file that minisign
// writes: a public key file ("untrusted comment: ...", then the key line) is
// 152 characters of Base64; a ".minisig" file (untrusted comment, signature
// line, trusted comment, global signature) likewise.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::minisign {

inline constexpr const char* verification_failed_text = "The signature verification failed";
inline constexpr const char* different_key_text =
    "The signature was created with a different key than the one provided";

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest; "Ed": signs the message itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Decoders for the Base64 text of a key file or a signature file; each failure
// names what could not be read.
Result<PublicKey> decode_public_key(std::string_view base64_text);
Result<Signature> decode_signature(std::string_view base64_text);

// Checks `message` against `signature` made by `key`: a signature of another
// key gives `different_key_text`, any signature that does not verify (also a
// changed trusted comment) `verification_failed_text`.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);

// Both decoders and the check in one step.
Result<void> verify(std::string_view public_key_text, std::string_view signature_text, std::string_view message);

}  // namespace platform::minisign
