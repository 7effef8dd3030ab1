#pragma once
// Per-user protection of a credential kept in a file.
//
// On Windows the bytes are sealed with the data-protection interface in the
// current user's scope (data_protection_windows.cpp). On Linux they are sealed
// (sealed_box.hpp) under a key that the user's keyring keeps: one item of the
// default collection of the freedesktop Secret Service, found again by its
// schema (data_protection_linux.cpp). Where no keyring serves, the bytes stay
// as they are and the protection is the file's access alone. Either way, write
// them with `protected_file_access`, which makes the file its owner's alone
// from its first byte on.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/system/files.hpp"

namespace platform {

inline constexpr FileAccess protected_file_access = FileAccess::owner_only;

struct DataProtectionSettings {
    // The keyring item's schema, which finds the key again, and the label the
    // user sees in a keyring manager.
    std::string schema_name;
    std::string item_label;
    // How long one protection or unprotection may wait for the keyring.
    std::chrono::milliseconds call_limit{2000};
};

// At start-up, before the first protection: names the keyring item and starts
// looking the key up in the background, so a later call usually finds it in
// memory. Never waits for the keyring. Calling it again starts over.
void start_data_protection(const DataProtectionSettings& settings);

// At exit: cancels every keyring call in flight; waits for a stalled keyring
// no longer than a short bound. Later calls find no keyring.
void stop_data_protection();

// Seals `plain` for the current user. Where the platform's protection cannot
// serve (Linux: no keyring, or one that is locked or does not answer in time)
// the bytes come back unchanged, and a warning once per run says why.
Result<std::string> protect_for_user(std::string_view plain);

// Opens what `protect_for_user` sealed; fails for bytes that were not sealed
// for this user on this machine, and for sealed bytes whose key cannot be had
// (logged with the reason).
Result<std::string> unprotect_for_user(std::string_view sealed);

}  // namespace platform
