// Fuzzes the shell's open rule with any link a page can ask to open, under a
// pattern of the form programs configure: allowed schemes, a word character,
// then anything on the same line.
//
// Properties: the rule holds a link exactly when the whole link has one of the
// allowed beginnings followed by a word character and at least one more
// character, with no line feed after the scheme (a pattern matches the whole
// link, never a part of it); and it answers in time for any link (libFuzzer's
// time limit catches a stall).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/testing/fuzz.hpp"
#include "policy.hpp"

namespace {

using platform::testing::require;

constexpr const char* pattern =
    R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)|(ms-windows-store://\w+)|(macappstore://\w+)).+)";

bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The pattern's meaning, written out for text: "." is any character but a
// line feed. (How an engine reads bytes that are not UTF-8 is its own affair;
// whatever it makes of them, the allowed beginning must still be there.)
bool expected_match(std::string_view link) {
    for (std::string_view beginning :
         {"mailto:", "tel:", "http://", "https://", "ms-windows-store://", "macappstore://"}) {
        if (!link.starts_with(beginning)) continue;
        const std::string_view rest = link.substr(beginning.size());
        return rest.size() >= 2 && word_character(rest[0]) && rest.find('\n') == std::string_view::npos;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto rule = *platform::webview::OpenPattern::compile(pattern);
    const std::string link(reinterpret_cast<const char*>(data), size);
    const bool matched = rule.matches(link);
    if (platform::testing::valid_utf8(link)) {
        require(matched == expected_match(link), "the rule holds exactly the links the pattern describes, whole", link);
    } else if (matched) {
        require(expected_match(link), "any link the rule holds has an allowed beginning and one line", link);
    }
    return 0;
}
