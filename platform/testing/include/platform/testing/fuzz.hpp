#pragma once
// Helpers for the fuzz targets: a property check that stops the run with a
// readable reason (libFuzzer then saves the input that broke it), and a
// printable form of the bytes involved.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/testing/escaped_bytes.hpp"

namespace platform::testing {

// Whether `text` is UTF-8. Unlike GLib's check, a NUL byte counts as the
// character U+0000 (JSON strings and command lines may carry one).
inline bool valid_utf8(std::string_view text) {
    while (true) {
        const size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate_len(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

// Aborts with `property` and `detail` when `holds` is false.
inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (holds) return;
    std::fprintf(stderr, "\n==== property broken: %.*s\n", static_cast<int>(property.size()), property.data());
    if (!detail.empty()) std::fprintf(stderr, "     %s\n", escaped_bytes(detail).c_str());
    std::abort();
}

}  // namespace platform::testing
