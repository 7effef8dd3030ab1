// Minisign verification against signatures made by Debian's minisign tool.
#include <gtest/gtest.h>

#include "platform/signature/minisign.hpp"
#include "platform/testing/minisign.hpp"

namespace {

using platform::testing::base64_of;
using platform::testing::MinisignKey;
namespace minisign = platform::minisign;

// The explicit length keeps the zero byte: 13 bytes before it, the zero itself and 16 after make
// 30. Without it the string would end after "program bytes".
const std::string message = std::string("program bytes\0with a zero byte", 30);

// Both keys are made once for the whole suite and shared, so a test must leave them usable for the
// others.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = new MinisignKey();
        other_key = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key;
        delete other_key;
    }
    static MinisignKey* key;
    static MinisignKey* other_key;
};
MinisignKey* MinisignTest::key = nullptr;
MinisignKey* MinisignTest::other_key = nullptr;

TEST_F(MinisignTest, KeysAreTheBase64TextOfTheKeyFile) {
    // The file is a comment naming the key id in hex (minisign leaves out its
    // leading zeros: 1 to 16 digits) and the key's line: 99 to 114 bytes.
    const size_t size = key->public_key().size();
    // Padded Base64 turns every 3 bytes, or a shorter rest, into 4 characters: 99 bytes give 132
    // and 114 give 152.
    EXPECT_EQ(size % 4, 0u);
    EXPECT_GE(size, 132u);
    EXPECT_LE(size, 152u);
    EXPECT_TRUE(minisign::decode_public_key(key->public_key()));
}

TEST_F(MinisignTest, BothFormsOfSignatureVerify) {
    for (const auto form : {MinisignKey::Form::prehashed, MinisignKey::Form::legacy}) {
        const auto result = minisign::verify(key->public_key(), key->sign(message, form), message);
        EXPECT_TRUE(result) << result.error();
    }
    // Signing without a form must give the prehashed one; the refusal cases below count on that
    // default.
    EXPECT_TRUE(minisign::decode_signature(key->sign(message))->prehashed);
    EXPECT_FALSE(minisign::decode_signature(key->sign(message, MinisignKey::Form::legacy))->prehashed);
}

TEST_F(MinisignTest, RefusalsCarryTheirTexts) {
    std::string changed = message;
    // Flips the lowest bit of the last byte, 'e' to 'd', so the length stays the same and only the
    // content differs.
    changed.back() ^= 1;
    struct Case {
        const char* what;
        std::string public_key;
        std::string signature;
        std::string bytes;
        std::string error;
    };
    const std::string signature = key->sign(message);
    const std::string legacy = key->sign(message, MinisignKey::Form::legacy);
    // Each row spoils one input of an otherwise valid set, so the expected text points to a single
    // check. "AAAA" is valid Base64 but decodes to 3 bytes instead of 42, which gets past the file
    // check and fails at the key line. The signature cut short has one line of the four required.
    const Case cases[] = {
        {"another key", other_key->public_key(), signature, message, minisign::different_key_text},
        {"changed bytes (prehashed)", key->public_key(), signature, changed, minisign::verification_failed_text},
        {"changed bytes (legacy)", key->public_key(), legacy, changed, minisign::verification_failed_text},
        {"one byte more", key->public_key(), signature, message + "x", minisign::verification_failed_text},
        {"no bytes", key->public_key(), signature, "", minisign::verification_failed_text},
        {"key not Base64", "not base64!", signature, message, "the public key is not valid Base64"},
        {"key of another kind", base64_of("untrusted comment: x\nAAAA\n"), signature, message,
         "the public key is not a minisign Ed25519 key"},
        {"signature not Base64", key->public_key(), "%%%", message, "the signature is not valid Base64"},
        {"signature cut short", key->public_key(), base64_of("untrusted comment: x\n"), message,
         "the signature is not a minisign file"},
    };
    for (const auto& c : cases) {
        const auto result = minisign::verify(c.public_key, c.signature, c.bytes);
        // Stops the test on an unexpected success, because error() is only meaningful on a failed
        // result.
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

TEST_F(MinisignTest, AChangedTrustedCommentFails) {
    auto signature = minisign::decode_signature(key->sign(message));
    ASSERT_TRUE(signature);
    // Edited after decoding, so the message's own signature still verifies and the refusal has to
    // come from the global signature, the second check in verify.
    signature->trusted_comment += " (edited)";
    const auto result = minisign::verify(*minisign::decode_public_key(key->public_key()), *signature, message);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), minisign::verification_failed_text);
}

}  // namespace
