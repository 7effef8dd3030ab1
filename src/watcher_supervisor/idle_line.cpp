#include "watcher_supervisor/idle_line.hpp"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace corvane {
namespace {

constexpr std::string_view idle_prefix = "@idle ";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed sequence a lead byte starts, and the range its
// second byte must fall in (Unicode's table of well-formed UTF-8); length 0
// for a byte that cannot start a sequence.
struct LeadByte {
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

LeadByte classify_lead(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte >= 0xE1 && byte <= 0xEC) return {3};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xEE && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of one well-formed sequence.
char32_t code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// Length of the sequence that starts at `text[0]` (text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) return false;
    }
    return true;
}

// The decimal grammar of a number of seconds: an optional sign, then digits
// with at most one decimal point and at least one digit, then an optional
// exponent; or one of the words inf, infinity, nan in any letter case.
bool is_number_text(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
        equals_ignoring_case(text, "nan")) {
        return true;
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (is_digit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > exponent_start && i == text.size();
}

// strtod in the "C" locale: the nearest double, infinite when too large, zero
// (or a subnormal) when too small, whatever the process's own locale says about
// the decimal point.
double read_decimal(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        const LeadByte shape = classify_lead(lead);
        if (shape.length == 0) {
            text += replacement_character;
            ++i;
            continue;
        }
        // Take as many bytes as continue the sequence; a shortfall replaces the
        // valid prefix with one U+FFFD and goes on at the offending byte.
        std::size_t taken = 1;
        while (taken < shape.length && i + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            const bool fits =
                taken == 1 ? next >= shape.second_low && next <= shape.second_high : is_continuation(next);
            if (!fits) break;
            ++taken;
        }
        if (taken == shape.length) {
            text.append(bytes.substr(i, taken));
        } else {
            text += replacement_character;
        }
        i += taken;
    }
    return text;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_white_space(code_point(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view trim_leading_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[0]));
        if (length > text.size() || !is_white_space(code_point(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    return text;
}

std::string log_text_of_line(std::string_view line_bytes) {
    const std::string text = decode_utf8_lossy(line_bytes);
    return std::string(trim_trailing_white_space(text));
}

std::optional<double> parse_idle_line(std::string_view line_bytes) {
    const std::string decoded = decode_utf8_lossy(line_bytes);
    const std::string_view text = trim_trailing_white_space(decoded);
    if (text.size() < idle_prefix.size() || text.substr(0, idle_prefix.size()) != idle_prefix) return std::nullopt;
    const std::string_view number = trim_leading_white_space(text.substr(idle_prefix.size()));
    if (!is_number_text(number)) return std::nullopt;
    const double seconds = read_decimal(std::string(number));
    // -0 is not below zero and passes unchanged.
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

}  // namespace corvane
