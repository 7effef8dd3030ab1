// Fuzzes the reading of a download's announced length ("Content-Length" as the
// update server sends it).
//
// Properties: a value is read exactly when it is an optional "+" and decimal
// digits whose number fits 64 bits, and then it is that number; anything else
// (signs, blanks, other characters, overflow) leaves the total unknown.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/testing/fuzz.hpp"
#include "updates/staging.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::optional<std::uint64_t> expected;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    const bool only_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (only_digits && error == std::errc() && end == digits.data() + digits.size()) expected = number;
    platform::testing::require(corvane::updates::parse_content_length(value) == expected,
                               "the announced length is read exactly when it is a number that fits", value);
    return 0;
}
