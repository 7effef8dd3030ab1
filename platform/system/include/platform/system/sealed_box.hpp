#pragma once
// The sealed form of a small secret file: a marker, a random nonce and the
// authenticated ciphertext (libsodium's secretbox), all under one key.
//
// The marker begins with a NUL byte, which no JSON text (nor any other text
// file) can begin with, so sealed bytes and a plain file never pass for each other.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sealed_box {

inline constexpr std::size_t key_size = 32;
using Key = std::array<unsigned char, key_size>;

inline constexpr std::string_view marker{"\0SB1", 4};

// Whether `bytes` carry the marker (whether or not they then open).
bool is_sealed(std::string_view bytes);

// A new random key.
Key make_key();

// `plain` sealed under `key`, with a fresh random nonce.
std::string seal(std::string_view plain, const Key& key);

// What `seal` sealed under `key`; nullopt for anything else (no marker, cut
// short, altered, or sealed under another key).
std::optional<std::string> open(std::string_view sealed, const Key& key);

}  // namespace platform::sealed_box
