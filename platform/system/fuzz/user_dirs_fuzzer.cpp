// Fuzzes the reading of the user-dirs file that names the Downloads and
// Documents folders (any program of the user may write it).
//
// Properties: a folder found is absolute and in its plain form (no "." or
// "..", no trailing separator); lines are independent and the last assignment
// wins, whatever stands before or after it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system/known_folders.hpp"
#include "platform/testing/fuzz.hpp"

namespace {

using platform::known_folders::parse_user_dir;
using platform::testing::require;

const std::filesystem::path home = "/home/someone";
constexpr std::string_view key = "XDG_DOWNLOAD_DIR";

void check_folder(const std::filesystem::path& folder, std::string_view text) {
    require(folder.is_absolute(), "a folder is absolute", text);
    require(folder == folder.lexically_normal(), "a folder is in its plain form", text);
    for (const auto& part : folder.relative_path()) {
        require(part != "." && part != ".." && !part.empty(), "no '.', '..' or empty part", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto found = parse_user_dir(text, key, home);
    if (found) check_folder(*found, text);

    const auto with_last = parse_user_dir(text + "\nXDG_DOWNLOAD_DIR=\"$HOME/Last\"\n", key, home);
    require(with_last == home / "Last", "the last assignment wins", text);
    const auto with_first = parse_user_dir("XDG_DOWNLOAD_DIR=\"/first\"\n" + text, key, home);
    require(with_first == (found ? *found : std::filesystem::path("/first")), "an earlier line yields to a later one",
            text);
    return 0;
}
