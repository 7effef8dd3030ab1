/*
 * Round-trip and refusal checks for the sealed box. One test seals text with a fresh key and opens
 * it again, one feeds open() altered, truncated or foreign bytes and expects failure, and one
 * checks that is_sealed() turns away ordinary text. No state is shared between the tests.
 */
#include "platform/system/sealed_box.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::sealed_box {
namespace {

TEST(SealedBox, OpensWhatItSealedAndHidesIt) {
    const Key key = make_key();
    const std::string plain = R"({"refresh_token":"abc \"q\" é"})";
    const std::string sealed = seal(plain, key);
    EXPECT_TRUE(is_sealed(sealed));
    EXPECT_EQ(sealed.find("refresh_token"), std::string::npos);
    EXPECT_EQ(open(sealed, key), plain);
    EXPECT_NE(seal(plain, key), sealed) << "each seal takes a fresh nonce";
    // Empty text is valid content: the result must hold "", which differs from the failure that
    // the next test detects with EXPECT_FALSE.
    EXPECT_EQ(open(seal("", key), key), "");
}

TEST(SealedBox, NothingElseOpens) {
    const Key key = make_key();
    const std::string sealed = seal(R"({"refresh_token":"t"})", key);
    std::string altered = sealed;
    altered.back() = static_cast<char>(altered.back() ^ 1);
    std::string altered_nonce = sealed;
    // The first byte after the marker belongs to the nonce, so this flip leaves marker and
    // ciphertext as they were.
    altered_nonce[marker.size()] = static_cast<char>(altered_nonce[marker.size()] ^ 1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another key", sealed},
        {"an altered ciphertext", altered},
        {"an altered nonce", altered_nonce},
        {"cut short", sealed.substr(0, sealed.size() - 1)},
        {"the marker alone", std::string(marker)},
        {"a plain JSON text", R"({"refresh_token":"t"})"},
        {"nothing", ""},
    };
    const Key other = make_key();
    for (const auto& [what, bytes] : cases) {
        // Comparing through string_view compares the characters; two const char pointers would
        // compare addresses.
        EXPECT_FALSE(open(bytes, std::string_view(what) == "another key" ? other : key)) << what;
    }
}

TEST(SealedBox, NoTextPassesForSealed) {
    for (const char* text : {"{}", " {\"refresh_token\":\"t\"}", "[]", "\"x\"", "SB1", ""}) {
        EXPECT_FALSE(is_sealed(text)) << text;
    }
}

}  // namespace
}  // namespace platform::sealed_box
