#pragma once
// Bytes shown in a test's or a fuzz target's report.
#include <cstdio>
#include <string>
#include <string_view>

namespace platform::testing {

// The bytes with everything but visible ASCII (white space included, so a
// trailing space or a tab shows) and the backslash as \xNN.
inline std::string escaped_bytes(std::string_view bytes) {
    std::string shown;
    for (const unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

}  // namespace platform::testing
