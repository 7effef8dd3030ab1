// Fuzzes the reading of the watcher's standard-output lines: every line either
// is an idle report with a finite, non-negative number of seconds that the line
// really spells, or an ordinary line whose log text is valid UTF-8 without
// trailing white space.
#include <glib.h>

#include <locale.h>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "platform/testing/fuzz.hpp"
#include "watcher_supervisor/idle_line.hpp"

namespace {

using corvane::decode_utf8_lossy;
using corvane::log_text_of_line;
using corvane::parse_idle_line;
using platform::testing::require;
using platform::testing::valid_utf8;

constexpr std::string_view prefix = "@idle ";

// Unicode's White_Space property, told by GLib's character tables: its spaces
// and separators, plus the two controls that GLib leaves out.
bool white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

bool ends_in_white_space(std::string_view text) {
    if (text.empty()) return false;
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    return last != nullptr && white_space(g_utf8_get_char(last));
}

bool only_white_space(std::string_view text) {
    for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
        if (!white_space(g_utf8_get_char(at))) return false;
    }
    return true;
}

std::string_view without_leading_white_space(std::string_view text) {
    while (!text.empty()) {
        const char* next = g_utf8_next_char(text.data());
        if (!white_space(g_utf8_get_char(text.data()))) break;
        text.remove_prefix(static_cast<size_t>(next - text.data()));
    }
    return text;
}

// The number grammar of an idle report, written as a pattern.
bool spells_a_number(const std::string& text) {
    static const std::regex number(
        R"([+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN]))");
    return text.size() < 400 && std::regex_match(text, number);
}

double c_locale_strtod(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

void check_decoding(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    require(valid_utf8(text), "decoding gives valid UTF-8", bytes);
    if (valid_utf8(bytes)) require(text == bytes, "valid UTF-8 passes unchanged", bytes);
    require(decode_utf8_lossy(text) == text, "decoding is idempotent", bytes);
    // Each replacement stands for at least one byte of the input.
    require(text.size() <= 3 * bytes.size(), "at most one replacement per byte", bytes);

    const std::string logged = log_text_of_line(bytes);
    require(text.starts_with(logged) && only_white_space(std::string_view(text).substr(logged.size())),
            "the log text is the decoded line less trailing white space", bytes);
    require(!ends_in_white_space(logged), "the log text has no trailing white space", bytes);
}

void check_idle_report(std::string_view bytes) {
    const auto seconds = parse_idle_line(bytes);
    const std::string logged = log_text_of_line(bytes);

    // The oracle: the same rules, written from the outcome table.
    std::optional<double> expected;
    if (logged.starts_with(prefix)) {
        const std::string number(without_leading_white_space(std::string_view(logged).substr(prefix.size())));
        if (spells_a_number(number)) {
            const double value = c_locale_strtod(number);
            if (std::isfinite(value) && !(value < 0)) expected = value;
        }
    }
    if (logged.size() >= 400) return;  // the pattern is only asked for short numbers
    require(seconds.has_value() == expected.has_value(), "accepted exactly when the line spells a report", bytes);
    if (!seconds) return;
    require(std::bit_cast<std::uint64_t>(*seconds) == std::bit_cast<std::uint64_t>(*expected),
            "the reported seconds are the nearest double of the number", bytes);
    require(std::isfinite(*seconds) && !(*seconds < 0), "reported seconds are finite and not negative", bytes);

    // Trailing white space never changes the outcome.
    for (const std::string_view tail : {" ", "\r\n", "\t", "\xC2\xA0", "\xE2\x80\xA8"}) {
        const auto again = parse_idle_line(std::string(bytes) + std::string(tail));
        require(again && std::bit_cast<std::uint64_t>(*again) == std::bit_cast<std::uint64_t>(*seconds),
                "trailing white space leaves the report alone", bytes);
    }
    // The shortest text that reads back exactly is a report of the same value.
    char shortest[64];
    std::snprintf(shortest, sizeof shortest, "@idle %.17g", *seconds);
    const auto reread = parse_idle_line(shortest);
    require(reread && std::bit_cast<std::uint64_t>(*reread) == std::bit_cast<std::uint64_t>(*seconds),
            "a reported value written out reads back the same", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_decoding(bytes);
    check_idle_report(bytes);
    return 0;
}
