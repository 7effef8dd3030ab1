#pragma once
// Whether text is UTF-8, by the strict rule that outside input is held to.
#include <string_view>

namespace platform::utf8 {

// True when `text` is well-formed UTF-8 with no NUL byte (a NUL ends a C
// string, so text that holds one cannot reach the system whole).
bool valid(std::string_view text);

}  // namespace platform::utf8
