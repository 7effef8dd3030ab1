#pragma once
// Replacing the running program with a verified new release, and the facts an
// installer needs about this machine. Each operating system has its own back
// end (self_install_linux.cpp, self_install_windows.cpp).
//
// Here a release carries the new program file: it is written beside the running
// program, flushed, given the program's mode and renamed over it, so the old
// file is never half-written. On Windows a release carries an installer, which
// is started in the configured install mode while the process ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::self_install {

// The key of this machine's entry in a release's "platforms" object:
// "linux-x86_64" here, "windows-x86_64" on Windows.
std::string platform_key();

// The full path of the running program, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// Whether the system is shutting down or the user's session is ending now
// (logind's PreparingForShutdown here; SM_SHUTTINGDOWN on Windows). False when
// it cannot be asked, and when the system bus does not answer within 1 s.
bool system_is_shutting_down();

// Installs `verified_bytes` for the program at `program`. Here: replaces the
// program file and returns. On Windows: starts the installer in `install_mode`
// and ends the process with code 0 when it has started. Fails with the system's
// error text, leaving the old program as it was.
Result<void> install(std::string_view verified_bytes, const std::filesystem::path& program,
                     std::string_view install_mode);

// When this process started, as the system recorded it; nothing when it cannot tell.
std::optional<std::chrono::system_clock::time_point> process_start_time();

// Removes what an install that was cut short (the process killed between
// writing the new program and renaming it into place) left beside `program`:
// files of the install's own name pattern (".<program name>.update-<digits>")
// in the program's folder whose last change lies before `started`, so that a
// running install of another process is left alone. Answers the files removed.
// On Windows the installer is written elsewhere, so nothing is left here.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& program,
                                                    std::chrono::system_clock::time_point started);

#if !defined(_WIN32)
// For tests only: runs in `install` after the new program is written and
// flushed, before it takes the old one's place (a test ends the process there).
void set_before_rename_for_tests(std::function<void()> hook);
#endif

// Starts `program` once this process has ended (after its exit handling; on
// Linux also when it ends through std::quick_exit), so the new program is not
// taken for a second start of the old one. The caller then ends the process.
void start_after_exit(const std::filesystem::path& program);

}  // namespace platform::self_install
