#pragma once
// Per-user protection of a credential kept in a file.
//
// On Windows the bytes are sealed with the data-protection interface in the
// current user's scope (data_protection_windows.cpp). Here the bytes stay as
// they are and the protection is the file's access: write them with
// `protected_file_access`, which makes the file its owner's alone from its
// first byte on.
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/system/files.hpp"

namespace platform {

inline constexpr FileAccess protected_file_access = FileAccess::owner_only;

// Seals `plain` for the current user.
Result<std::string> protect_for_user(std::string_view plain);

// Opens what `protect_for_user` sealed; fails for bytes that were not sealed
// for this user on this machine.
Result<std::string> unprotect_for_user(std::string_view sealed);

}  // namespace platform
