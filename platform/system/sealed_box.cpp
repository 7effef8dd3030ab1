/*
 * Encrypts a byte string under a symmetric key and recovers it, using libsodium's secretbox. A
 * sealed string is the marker, the nonce, then the MAC and ciphertext; seal writes that layout and
 * open relies on the same offsets. Making a key, sealing and opening each start libsodium first,
 * which can throw.
 */
#include "platform/system/sealed_box.hpp"

#include <sodium.h>

#include <stdexcept>

namespace platform::sealed_box {
namespace {

static_assert(key_size == crypto_secretbox_KEYBYTES);

constexpr std::size_t nonce_size = crypto_secretbox_NONCEBYTES;
constexpr std::size_t header_size = marker.size() + nonce_size;

void ensure_sodium() {
    // Safe to call from any thread, any number of times; fails only without a randomness source.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

bool is_sealed(std::string_view bytes) { return bytes.starts_with(marker); }

Key make_key() {
    ensure_sodium();
    Key key;
    crypto_secretbox_keygen(key.data());
    return key;
}

std::string seal(std::string_view plain, const Key& key) {
    ensure_sodium();
    // With a 24-byte nonce and a 16-byte MAC, 10 bytes of plain text take marker.size() + 50.
    std::string sealed(header_size + crypto_secretbox_MACBYTES + plain.size(), '\0');
    sealed.replace(0, marker.size(), marker);
    unsigned char* nonce = bytes_of(sealed) + marker.size();
    // A nonce must not repeat under one key; it is no secret, so it travels in clear.
    randombytes_buf(nonce, nonce_size);
    crypto_secretbox_easy(bytes_of(sealed) + header_size, bytes_of(plain), plain.size(), nonce, key.data());
    return sealed;
}

std::optional<std::string> open(std::string_view sealed, const Key& key) {
    // The length check keeps the subtraction below from wrapping; exactly the minimum length opens
    // to an empty string.
    if (!is_sealed(sealed) || sealed.size() < header_size + crypto_secretbox_MACBYTES) return std::nullopt;
    ensure_sodium();
    const std::string_view ciphertext = sealed.substr(header_size);
    std::string plain(ciphertext.size() - crypto_secretbox_MACBYTES, '\0');
    // A wrong key or an altered nonce or ciphertext fails the MAC check.
    if (crypto_secretbox_open_easy(bytes_of(plain), bytes_of(ciphertext), ciphertext.size(),
                                   bytes_of(sealed) + marker.size(), key.data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace platform::sealed_box
