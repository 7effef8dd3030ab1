// The shared reading and writing rules of the settings files.
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

namespace corvane::settings_file {
namespace {

constexpr Field kPair[] = {{"base_url", FieldKind::string}, {"api_key", FieldKind::string}};
constexpr Field kFlag[] = {{"enabled", FieldKind::boolean}};

using S = std::string;
const std::optional<Value> absent;
const std::optional<Decoded> damaged;

struct DecodeCase {
    const char* name;
    std::string text;
    std::span<const Field> fields;
    std::optional<Decoded> expected;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FollowsTheReadingRules) {
    EXPECT_EQ(decode(GetParam().text, GetParam().fields), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, Decode,
    ::testing::Values(
        DecodeCase{"BothMembers", R"({"base_url":"https://a","api_key":"k"})", kPair, Decoded{S("https://a"), S("k")}},
        DecodeCase{"OtherOrder", R"({"api_key":"k","base_url":"u"})", kPair, Decoded{S("u"), S("k")}},
        DecodeCase{"AbsentMembers", "{}", kPair, Decoded{absent, absent}},
        DecodeCase{"WhiteSpaceAround", " \t\r\n{\"api_key\" : \"k\"}\r\n\t ", kPair, Decoded{absent, S("k")}},
        DecodeCase{"EscapesDecoded", R"({"base\u005furl":"\u00e9/\"x\\"})", kPair, Decoded{S("é/\"x\\"), absent}},
        DecodeCase{"NestedUnknownMemberSkipped",
                   R"({"other":{"base_url":null,"deep":[1,{"x":[true]}]},"base_url":"u"})", kPair,
                   Decoded{S("u"), absent}},
        DecodeCase{"UnknownMemberTwice", R"({"x":1,"x":"two","api_key":"k"})", kPair, Decoded{absent, S("k")}},
        DecodeCase{"DuplicateField", R"({"base_url":"a","base_url":"b"})", kPair, damaged},
        DecodeCase{"NullForString", R"({"base_url":null})", kPair, damaged},
        DecodeCase{"NumberForString", R"({"api_key":1})", kPair, damaged},
        DecodeCase{"ArrayForString", R"({"base_url":["a"]})", kPair, damaged},
        DecodeCase{"ObjectForString", R"({"base_url":{}})", kPair, damaged},
        DecodeCase{"TrailingComma", R"({"base_url":"a"},)", kPair, damaged},
        DecodeCase{"CommaInsideObject", R"({"base_url":"a",})", kPair, damaged},
        DecodeCase{"SecondValue", R"({"base_url":"a"} {})", kPair, damaged},
        DecodeCase{"Comment", "{} // note", kPair, damaged},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{}", kPair, damaged},
        DecodeCase{"NoBreakSpaceIsNotWhiteSpace", "\xC2\xA0{}", kPair, damaged},
        DecodeCase{"InvalidUtf8InString", "{\"base_url\":\"\xFF\"}", kPair, damaged},
        DecodeCase{"InvalidUtf8InUnknownMember", "{\"x\":\"\xC3\"}", kPair, damaged},
        DecodeCase{"Empty", "", kPair, damaged},
        DecodeCase{"Cut", R"({"base_url":"a")", kPair, damaged}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ArraysAndScalars, Decode,
    ::testing::Values(
        DecodeCase{"TwoStrings", R"(["u","k"])", kPair, Decoded{S("u"), S("k")}},
        DecodeCase{"OneString", R"(["u"])", kPair, Decoded{S("u"), absent}},
        DecodeCase{"NoElements", "[]", kPair, Decoded{absent, absent}},
        DecodeCase{"ThreeStrings", R"(["u","k","x"])", kPair, damaged},
        DecodeCase{"NullElement", R"(["u",null])", kPair, damaged},
        DecodeCase{"NestedArrayElement", R"([["u"]])", kPair, damaged},
        DecodeCase{"StringValue", R"("u")", kPair, damaged},
        DecodeCase{"NullValue", "null", kPair, damaged},
        DecodeCase{"NumberValue", "42", kPair, damaged}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Booleans, Decode,
    ::testing::Values(
        DecodeCase{"True", "{\"enabled\":true}\n", kFlag, Decoded{Value(true)}},
        DecodeCase{"False", R"({"enabled":false})", kFlag, Decoded{Value(false)}},
        DecodeCase{"ArrayOfOne", "[false]", kFlag, Decoded{Value(false)}},
        DecodeCase{"Absent", "{}", kFlag, Decoded{absent}},
        DecodeCase{"NumberOne", R"({"enabled":1})", kFlag, damaged},
        DecodeCase{"StringTrue", R"({"enabled":"true"})", kFlag, damaged},
        DecodeCase{"Null", R"({"enabled":null})", kFlag, damaged},
        DecodeCase{"Duplicate", R"({"enabled":true,"enabled":true})", kFlag, damaged},
        DecodeCase{"TwoElements", "[true,true]", kFlag, damaged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, CompactMembersInTableOrder) {
    const Value enabled[] = {true};
    EXPECT_EQ(encode(kFlag, enabled), R"({"enabled":true})");
    EXPECT_EQ(encode(kFlag, enabled).size(), 16u);
    const Value disabled[] = {false};
    EXPECT_EQ(encode(kFlag, disabled).size(), 17u);
    const Value pair[] = {S("https://a.example/x"), S("")};
    EXPECT_EQ(encode(kPair, pair), R"({"base_url":"https://a.example/x","api_key":""})");
}

TEST(Encode, EscapesOnlyWhatJsonRequires) {
    const Value token[] = {S("q\"b\\s/é€\n\t\r\b\f\x01\x1f\x7f")};
    constexpr Field kToken[] = {{"refresh_token", FieldKind::string}};
    EXPECT_EQ(encode(kToken, token), "{\"refresh_token\":\"q\\\"b\\\\s/é€\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\"}");
}

TEST(Encode, WhatIsWrittenReadsBackUnchanged) {
    constexpr Field kToken[] = {{"refresh_token", FieldKind::string}};
    for (const std::string token : {"", "plain", "a\"b\\c", "ünïcödé ✓", "line\nbreak\x01", "{\"not\":\"json\"}"}) {
        const Value values[] = {token};
        EXPECT_EQ(decode(encode(kToken, values), kToken), Decoded{Value(token)}) << token;
    }
}

}  // namespace
}  // namespace corvane::settings_file
