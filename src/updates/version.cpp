/*
 * Turns version text into a Version and ranks two of them. Parsing eats one view from the front:
 * parse_version hands `rest` by reference to read_number and then read_identifiers, which cut off
 * what they accept, so the steps must follow the order of the text. The first error ends the
 * parse. Comparison relies on what parsing checked, chiefly that all-digit pre-release identifiers
 * carry no leading zeros.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <optional>

namespace corvane::updates {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

std::string describe(char c) {
    if (c == ' ') return "' '";
    return "'" + std::string(1, c) + "'";
}

// Reads one of the three numbers at the front of `rest` and moves past it.
platform::Result<std::uint64_t> read_number(std::string_view& rest, const char* name) {
    const std::string what = std::string(name) + " version number";
    if (rest.empty()) return platform::fail("unexpected end of input while parsing " + what);
    if (!is_digit(rest.front())) {
        return platform::fail("unexpected character " + describe(rest.front()) + " while parsing " + what);
    }
    size_t length = 0;
    while (length < rest.size() && is_digit(rest[length])) ++length;
    const std::string_view digits = rest.substr(0, length);
    if (digits.size() > 1 && digits.front() == '0') return platform::fail("invalid leading zero in " + what);
    std::uint64_t value = 0;
    for (const char c : digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a digit 5 passes, because (UINT64_MAX - 5) / 10 is that same value,
        // while a digit 6 lowers the limit by one and fails.
        if (value > (UINT64_MAX - digit) / 10) return platform::fail("value of " + what + " exceeds u64::MAX");
        value = value * 10 + digit;
    }
    rest.remove_prefix(length);
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end) and moves past them.
platform::Result<std::vector<std::string>> read_identifiers(std::string_view& rest, bool pre_release) {
    const std::string what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> identifiers;
    for (;;) {
        size_t length = 0;
        while (length < rest.size() && is_identifier_char(rest[length])) ++length;
        const std::string_view identifier = rest.substr(0, length);
        if (identifier.empty()) {
            // `length` is 0 here, so this is the character that stopped the scan. A dot, the end
            // of the text or, in a pre-release, the '+' that opens build metadata means an empty
            // identifier, as in "1.0.0-a..b" or "1.0.0-+b".
            if (length < rest.size() && rest[length] != '.' && !(pre_release && rest[length] == '+')) {
                return platform::fail("unexpected character " + describe(rest[length]) + " while parsing " + what);
            }
            return platform::fail("empty identifier segment in " + what);
        }
        // In a pre-release "0" and "01a" pass but "01" fails, which lets compare_digits rank by
        // length. Build metadata may keep its zeros.
        if (pre_release && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
            return platform::fail("invalid leading zero in " + what);
        }
        identifiers.emplace_back(identifier);
        rest.remove_prefix(length);
        // Success thus returns at least one identifier and leaves the character that ended the
        // list for the caller to judge. After a dot another must follow, so "1.0.0-a." fails on
        // the next pass.
        if (rest.empty() || rest.front() != '.') return identifiers;
        rest.remove_prefix(1);
    }
}

// Numbers without leading zeros compare by length, then digit by digit.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // Working on text avoids overflow, as an identifier may have more digits than 64 bits hold;
    // "9" ranks below "10" by length alone.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The operands are swapped: with `a` empty and two identifiers in `b`, 2 <=> 0 is greater, so
    // the release outranks its pre-release. Two empty lists are equal.
    if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above any
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool a_number = all_digits(a[i]);
        const bool b_number = all_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_number && b_number) order = compare_digits(a[i], b[i]);
        else if (a_number != b_number) order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
        else order = a[i].compare(b[i]) <=> 0;
        if (order != 0) return order;
    }
    return a.size() <=> b.size();
}

std::string_view without_leading_zeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    // A number made only of zeros becomes an empty view, whose length 0 ranks it below other
    // numbers.
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool a_number = all_digits(a[i]);
        const bool b_number = all_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_number && b_number) {
            order = compare_digits(without_leading_zeros(a[i]), without_leading_zeros(b[i]));
            // Equal values with different zeros still get an order: "1" ranks below "01". Without
            // this step, differing build texts could compare equal.
            if (order == 0) order = a[i].size() <=> b[i].size();
        } else if (a_number != b_number) {
            order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = a[i].compare(b[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    return a.size() <=> b.size();  // also: none ranks below any
}

}  // namespace

platform::Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return platform::fail("empty string, expected a semver version");
    std::string_view rest = text;
    Version version;
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Must come before `front()`, which is undefined on an empty view; "1.2" ends here,
            // lacking its patch number.
            if (rest.empty())
                return platform::fail(std::string("unexpected end of input while parsing ") + names[i] +
                                      " version number");
            if (rest.front() != '.') {
                return platform::fail("unexpected character " + describe(rest.front()) + " after " + names[i - 1] +
                                      " version number");
            }
            rest.remove_prefix(1);
        }
        auto number = read_number(rest, names[i]);
        if (!number) return platform::fail(number.error());
        *fields[i] = *number;
    }
    // A hyphen counts here only directly after the patch number; in "1.2.3+a-b" it belongs to the
    // build identifier "a-b".
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        auto identifiers = read_identifiers(rest, true);
        if (!identifiers) return platform::fail(identifiers.error());
        version.pre_release = std::move(*identifiers);
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        auto identifiers = read_identifiers(rest, false);
        if (!identifiers) return platform::fail(identifiers.error());
        version.build = std::move(*identifiers);
    }
    if (!rest.empty()) {
        const char* after = version.build.empty()
                                ? (version.pre_release.empty() ? "patch version number" : "pre-release identifier")
                                : "build metadata";
        return platform::fail("unexpected character " + describe(rest.front()) + " after " + after);
    }
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (const auto order = a.major <=> b.major; order != 0) return order;
    if (const auto order = a.minor <=> b.minor; order != 0) return order;
    if (const auto order = a.patch <=> b.patch; order != 0) return order;
    if (const auto order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
    return compare_build(a.build, b.build);
}

// The result views the caller's text and must not outlive it. parse_version strips nothing itself,
// so "v1.2.3" fails there unless it passes through here first.
std::string_view strip_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace corvane::updates
