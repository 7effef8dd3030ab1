#include "platform/system/data_protection.hpp"

namespace platform {

// No sealing layer on this platform: the owner-only file access is the
// protection (see the header).
Result<std::string> protect_for_user(std::string_view plain) { return std::string(plain); }
Result<std::string> unprotect_for_user(std::string_view sealed) { return std::string(sealed); }

}  // namespace platform
