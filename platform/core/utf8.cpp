/*
 * Validates UTF-8 through GLib by explicit length; an embedded NUL makes text invalid.
 */
#include "platform/core/utf8.hpp"

#include <glib.h>

namespace platform::utf8 {

bool valid(std::string_view text) {
    return g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace platform::utf8
