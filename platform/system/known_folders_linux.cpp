#include "platform/system/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/system/files.hpp"

namespace platform::known_folders {
namespace {

// An environment variable that names an absolute folder; relative values are
// ignored, as the XDG rules ask.
std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The value between the quotes of `"..."`, with the shell's backslash escapes
// undone (xdg-user-dirs writes them); nullopt when the closing quote is missing.
std::optional<std::string> quoted_value(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    text.remove_prefix(1);
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') return value;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_dir(std::string_view key) {
    const auto home_folder = home();
    const auto config = user_config();
    if (!home_folder || !config) return std::nullopt;
    const auto text = read_file(*config / "user-dirs.dirs", 64 * 1024);  // a few lines
    if (!text) return std::nullopt;
    return parse_user_dir(*text, key, *home_folder);
}

// `name` in the home folder when it is a folder: where desktops without
// xdg-user-dirs keep Downloads and Documents.
std::optional<std::filesystem::path> existing_in_home(const char* name) {
    const auto home_folder = home();
    if (!home_folder) return std::nullopt;
    std::error_code error;
    const auto folder = *home_folder / name;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    if (auto from_environment = absolute_from_environment("HOME")) return from_environment;
    return home_from_password_database();
}

std::optional<std::filesystem::path> user_config() {
    if (auto configured = absolute_from_environment("XDG_CONFIG_HOME")) return configured;
    if (auto home_folder = home()) return *home_folder / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_cache() {
    if (auto configured = absolute_from_environment("XDG_CACHE_HOME")) return configured;
    if (auto home_folder = home()) return *home_folder / ".cache";
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads() {
    if (auto named = user_dir("XDG_DOWNLOAD_DIR")) return named;
    // The usual place even when it is missing: a deleted Downloads folder is
    // made again by whoever saves there, as the known folder would be.
    if (auto home_folder = home()) return *home_folder / "Downloads";
    return std::nullopt;
}

std::optional<std::filesystem::path> documents() {
    if (auto named = user_dir("XDG_DOCUMENTS_DIR")) return named;
    return existing_in_home("Documents");
}

std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!file_text.empty()) {
        const size_t end = file_text.find('\n');
        std::string_view line = skip_blanks(file_text.substr(0, end));
        file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);

        if (!line.starts_with(key)) continue;
        line = skip_blanks(line.substr(key.size()));
        if (!line.starts_with('=')) continue;
        auto value = quoted_value(skip_blanks(line.substr(1)));
        if (!value) continue;

        // "$HOME/..." is relative to the home folder, anything else must be absolute.
        std::filesystem::path folder;
        if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
            folder = home / value->substr(value->size() > 5 ? 6 : 5);
        } else if (value->starts_with('/')) {
            folder = *value;
        } else {
            continue;
        }
        // Like the shell that sources the file, the last assignment wins.
        found = folder.lexically_normal();
        if (found->has_relative_path() && !found->has_filename()) found = found->parent_path();
    }
    return found;
}

}  // namespace platform::known_folders
