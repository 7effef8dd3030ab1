// The shared reading and writing rules of the settings files.
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

namespace corvane::settings_file {
namespace {

// Table order fixes the slot order: slot 0 is base_url and slot 1 is api_key, whichever member
// comes first in the text. Array elements and encoded members follow the same order, so swapping
// these two entries would break cases of all three kinds.
constexpr Field pair_fields[] = {{"base_url", FieldKind::string}, {"api_key", FieldKind::string}};
constexpr Field flag_fields[] = {{"enabled", FieldKind::boolean}};

using S = std::string;
// An empty slot inside a result: the text was accepted but left that field out.
const std::optional<Value> absent;
// No result at all, because the text was refused. It does not equal Decoded{absent, absent}, which
// "{}" gives for the two-field table, so a case can tell a damaged text from one that names no
// field.
const std::optional<Decoded> damaged;

// The span only refers to its table, so a table used here must have static storage, as the two
// above do. The name becomes part of the test's name: letters, digits and underscores only, and
// unique within its instantiation.
struct DecodeCase {
    const char* name;
    std::string text;
    std::span<const Field> fields;
    std::optional<Decoded> expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// One comparison covers whether the text was accepted, the number of slots, and the type and value
// held in each.
TEST_P(Decode, FollowsTheReadingRules) {
    EXPECT_EQ(decode(GetParam().text, GetParam().fields), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, Decode,
    ::testing::Values(
        DecodeCase{"BothMembers", R"({"base_url":"https://a","api_key":"k"})", pair_fields,
                   Decoded{S("https://a"), S("k")}},
        DecodeCase{"OtherOrder", R"({"api_key":"k","base_url":"u"})", pair_fields, Decoded{S("u"), S("k")}},
        DecodeCase{"AbsentMembers", "{}", pair_fields, Decoded{absent, absent}},
        DecodeCase{"WhiteSpaceAround", " \t\r\n{\"api_key\" : \"k\"}\r\n\t ", pair_fields, Decoded{absent, S("k")}},
        DecodeCase{"EscapesDecoded", R"({"base\u005furl":"\u00e9/\"x\\"})", pair_fields, Decoded{S("é/\"x\\"), absent}},
        DecodeCase{"NestedUnknownMemberSkipped",
                   R"({"other":{"base_url":null,"deep":[1,{"x":[true]}]},"base_url":"u"})", pair_fields,
                   Decoded{S("u"), absent}},
        DecodeCase{"UnknownMemberTwice", R"({"x":1,"x":"two","api_key":"k"})", pair_fields, Decoded{absent, S("k")}},
        DecodeCase{"DuplicateField", R"({"base_url":"a","base_url":"b"})", pair_fields, damaged},
        DecodeCase{"NullForString", R"({"base_url":null})", pair_fields, damaged},
        DecodeCase{"NumberForString", R"({"api_key":1})", pair_fields, damaged},
        DecodeCase{"ArrayForString", R"({"base_url":["a"]})", pair_fields, damaged},
        DecodeCase{"ObjectForString", R"({"base_url":{}})", pair_fields, damaged},
        DecodeCase{"TrailingComma", R"({"base_url":"a"},)", pair_fields, damaged},
        DecodeCase{"CommaInsideObject", R"({"base_url":"a",})", pair_fields, damaged},
        DecodeCase{"SecondValue", R"({"base_url":"a"} {})", pair_fields, damaged},
        DecodeCase{"Comment", "{} // note", pair_fields, damaged},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{}", pair_fields, damaged},
        DecodeCase{"NoBreakSpaceIsNotWhiteSpace", "\xC2\xA0{}", pair_fields, damaged},
        DecodeCase{"InvalidUtf8InString", "{\"base_url\":\"\xFF\"}", pair_fields, damaged},
        DecodeCase{"InvalidUtf8InUnknownMember", "{\"x\":\"\xC3\"}", pair_fields, damaged},
        DecodeCase{"Empty", "", pair_fields, damaged}, DecodeCase{"Cut", R"({"base_url":"a")", pair_fields, damaged}),
    [](const auto& info) { return std::string(info.param.name); });

// Elements fill slots from the left, so ["u"] leaves slot 1 empty. A null element is a value of
// the wrong type, not a missing one, and fails. A bare string, number or null is valid JSON but
// neither an object nor an array, so it gives no result.
INSTANTIATE_TEST_SUITE_P(ArraysAndScalars, Decode,
                         ::testing::Values(DecodeCase{"TwoStrings", R"(["u","k"])", pair_fields,
                                                      Decoded{S("u"), S("k")}},
                                           DecodeCase{"OneString", R"(["u"])", pair_fields, Decoded{S("u"), absent}},
                                           DecodeCase{"NoElements", "[]", pair_fields, Decoded{absent, absent}},
                                           DecodeCase{"ThreeStrings", R"(["u","k","x"])", pair_fields, damaged},
                                           DecodeCase{"NullElement", R"(["u",null])", pair_fields, damaged},
                                           DecodeCase{"NestedArrayElement", R"([["u"]])", pair_fields, damaged},
                                           DecodeCase{"StringValue", R"("u")", pair_fields, damaged},
                                           DecodeCase{"NullValue", "null", pair_fields, damaged},
                                           DecodeCase{"NumberValue", "42", pair_fields, damaged}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is converted to a boolean: 1 and "true" are both failures. A repeated field fails even
// when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Booleans, Decode,
    ::testing::Values(DecodeCase{"True", "{\"enabled\":true}\n", flag_fields, Decoded{Value(true)}},
                      DecodeCase{"False", R"({"enabled":false})", flag_fields, Decoded{Value(false)}},
                      DecodeCase{"ArrayOfOne", "[false]", flag_fields, Decoded{Value(false)}},
                      DecodeCase{"Absent", "{}", flag_fields, Decoded{absent}},
                      DecodeCase{"NumberOne", R"({"enabled":1})", flag_fields, damaged},
                      DecodeCase{"StringTrue", R"({"enabled":"true"})", flag_fields, damaged},
                      DecodeCase{"Null", R"({"enabled":null})", flag_fields, damaged},
                      DecodeCase{"Duplicate", R"({"enabled":true,"enabled":true})", flag_fields, damaged},
                      DecodeCase{"TwoElements", "[true,true]", flag_fields, damaged}),
    [](const auto& info) { return std::string(info.param.name); });

// Each decode below is given valid text, so its result can be dereferenced. The same table must go
// to decode and to Reading, because a name is turned into a slot by its position in that table.
TEST(Reading, AnswersEachFieldByItsNameWhateverTheTableOrder) {
    const Reading pair(pair_fields, *decode(R"({"api_key":"k","base_url":"u"})", pair_fields));
    EXPECT_EQ(pair.text_or_empty("base_url"), "u");
    EXPECT_EQ(pair.text_or_empty("api_key"), "k");
    const Reading left_out(pair_fields, *decode("{}", pair_fields));
    EXPECT_EQ(left_out.text_or_empty("api_key"), "");
    const Reading flag(flag_fields, *decode(R"({"enabled":false})", flag_fields));
    // The fallback is the opposite of the stored value, so false can only have come from the file;
    // the next check has an empty slot and must get the fallback.
    EXPECT_FALSE(flag.boolean_or("enabled", true));
    EXPECT_TRUE(Reading(flag_fields, *decode("{}", flag_fields)).boolean_or("enabled", true));
}

// The sizes confirm that no white space is added: {"enabled":true} is 2 braces, 9 characters of
// quoted name, 1 colon and 4 of value, 16 in all; false adds one.
TEST(Encode, CompactMembersInTableOrder) {
    const Value enabled[] = {true};
    EXPECT_EQ(encode(flag_fields, enabled), R"({"enabled":true})");
    EXPECT_EQ(encode(flag_fields, enabled).size(), 16u);
    const Value disabled[] = {false};
    EXPECT_EQ(encode(flag_fields, disabled).size(), 17u);
    // An empty string is still written as a member, not left out, and the slashes of the address
    // stay unescaped.
    const Value pair[] = {S("https://a.example/x"), S("")};
    EXPECT_EQ(encode(pair_fields, pair), R"({"base_url":"https://a.example/x","api_key":""})");
}

TEST(Encode, EscapesOnlyWhatJsonRequires) {
    // Covers the quote, the backslash, the five control characters with a short escape, two
    // without one (01 and 1F), and characters that must pass through as they are: the slash, the
    // non-ASCII letters and 7F.
    const Value token[] = {S("q\"b\\s/é€\n\t\r\b\f\x01\x1f\x7f")};
    constexpr Field token_fields[] = {{"refresh_token", FieldKind::string}};
    EXPECT_EQ(encode(token_fields, token), "{\"refresh_token\":\"q\\\"b\\\\s/é€\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\"}");
}

TEST(Encode, WhatIsWrittenReadsBackUnchanged) {
    constexpr Field token_fields[] = {{"refresh_token", FieldKind::string}};
    // The empty token must come back as a present, empty string, not as an absent slot. The last
    // token looks like JSON itself and must stay plain text inside the string.
    for (const std::string token : {"", "plain", "a\"b\\c", "ünïcödé ✓", "line\nbreak\x01", "{\"not\":\"json\"}"}) {
        const Value values[] = {token};
        EXPECT_EQ(decode(encode(token_fields, values), token_fields), Decoded{Value(token)}) << token;
    }
}

}  // namespace
}  // namespace corvane::settings_file
