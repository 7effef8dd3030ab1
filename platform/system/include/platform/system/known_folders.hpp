#pragma once
// The user's well-known folders. Each call reads the environment and the
// user-dirs file anew, so a change takes effect at the next use.
//
// Here they follow the XDG base-directory and user-dirs rules:
//   user configuration: $XDG_CONFIG_HOME (absolute), else $HOME/.config
//   user cache: $XDG_CACHE_HOME (absolute), else $HOME/.cache
//   Downloads, Documents: XDG_DOWNLOAD_DIR / XDG_DOCUMENTS_DIR of
//     <user configuration>/user-dirs.dirs; when the file does not name them,
//     $HOME/Downloads (whether it exists or not: a deleted known folder is
//     made again by the one who saves there) / $HOME/Documents if that
//     folder exists
// On Windows they are the known folders RoamingAppData, Downloads and Documents.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::known_folders {

// The home folder: $HOME when set and absolute, else the password database's entry.
std::optional<std::filesystem::path> home();

// The per-user configuration folder (stand-in for the roaming application data).
std::optional<std::filesystem::path> user_config();

// The per-user cache folder.
std::optional<std::filesystem::path> user_cache();

std::optional<std::filesystem::path> downloads();
std::optional<std::filesystem::path> documents();

// Looks `key` (e.g. "XDG_DOWNLOAD_DIR") up in the text of a user-dirs.dirs file.
// Exposed for tests.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home);

}  // namespace platform::known_folders
