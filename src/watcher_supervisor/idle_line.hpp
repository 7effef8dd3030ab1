#pragma once
// The watcher's output protocol: an idle report is a standard-output line
// "@idle <seconds>", with the seconds a finite, non-negative decimal number.
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The seconds of an accepted idle report; nothing for an ordinary line.
std::optional<double> parse_idle_line(std::string_view line_bytes);

// The bytes as UTF-8 text, each invalid sequence (each maximal ill-formed
// subpart) replaced with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Valid UTF-8 text less its trailing / leading Unicode White_Space characters.
std::string_view trim_trailing_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

// How a line of the watcher reaches the log: decoded, trailing white space removed.
std::string log_text_of_line(std::string_view line_bytes);

}  // namespace corvane
