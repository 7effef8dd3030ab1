#include "settings/settings.hpp"

#include <cstdlib>
#include <optional>

#include "platform/core/utf8.hpp"
#include "platform/system/files.hpp"
#include "platform/system/known_folders.hpp"
#include "settings/settings_file.hpp"

namespace corvane {
namespace {

using settings_file::Field;
using settings_file::FieldKind;
using settings_file::Protection;
using settings_file::Value;

constexpr const char* unknown_path = "unknown path";

constexpr const char* config_file = "config.json";
constexpr const char* credentials_file = "watcher_creds.json";
constexpr const char* monitoring_file = "monitoring.json";

// The members of each settings type, in order.
constexpr Field api_config_fields[] = {{"base_url", FieldKind::string}, {"api_key", FieldKind::string}};
constexpr Field watcher_creds_fields[] = {{"refresh_token", FieldKind::string}};
constexpr Field enabled_fields[] = {{"enabled", FieldKind::boolean}};

// The variable's value when it is set and valid Unicode.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !platform::utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string_view default_service_url() { return CORVANE_DEFAULT_SERVICE_URL; }

platform::Result<std::filesystem::path> app_data_folder(const platform::App& app) {
    const auto config = platform::known_folders::user_config();
    if (!config) return platform::fail(unknown_path);
    return *config / app.info().identifier;
}

// Precedence: base_url from BACKEND_URL, then the file, then the built-in
// default; api_key from the file, then API_KEY (even when empty), then empty.
ApiConfig read_api_config(const platform::App& app) {
    ApiConfig config;
    if (const auto folder = app_data_folder(app)) {
        if (const auto file = settings_file::read_json_file(*folder / config_file, api_config_fields)) {
            config.base_url = file->text_or_empty("base_url");
            config.api_key = file->text_or_empty("api_key");
        }
    }
    // Taken as it is: a blank is an address the user chose, not an absent one.
    if (auto url = environment_text("BACKEND_URL"); url && !url->empty()) config.base_url = std::move(*url);
    if (config.base_url.empty()) config.base_url = default_service_url();
    if (config.api_key.empty()) {
        if (auto key = environment_text("API_KEY")) config.api_key = std::move(*key);
    }
    return config;
}

platform::DataProtectionSettings credential_protection(const platform::App& app) {
    // Two seconds hold a keyring that answers at all many times over (a lookup
    // is a few local D-Bus round trips), and they are all a stalled one may
    // cost the command, the window or a watcher start that waits on it.
    return {.schema_name = app.info().identifier + ".CredentialKey",
            .item_label = "Corvane credential key",
            .call_limit = std::chrono::seconds(2)};
}

std::string read_refresh_token(const platform::App& app) {
    const auto folder = app_data_folder(app);
    if (!folder) return {};
    const auto file =
        settings_file::read_json_file(*folder / credentials_file, watcher_creds_fields, Protection::per_user);
    return file ? file->text_or_empty("refresh_token") : std::string();
}

bool read_monitoring_enabled(const platform::App& app) {
    const auto folder = app_data_folder(app);
    return folder ? read_enabled_setting(*folder / monitoring_file, false) : false;
}

bool read_enabled_setting(const std::filesystem::path& file, bool fallback) {
    const auto decoded = settings_file::read_json_file(file, enabled_fields);
    return decoded ? decoded->boolean_or("enabled", fallback) : fallback;
}

platform::Result<void> write_enabled_setting(const std::filesystem::path& file, bool enabled) {
    const Value values[] = {enabled};
    return settings_file::write_json_file(file.parent_path(), file.filename().string(), enabled_fields, values);
}

platform::Result<void> store_refresh_token(const platform::App& app, const std::string& token) {
    const auto folder = app_data_folder(app);
    if (!folder) return platform::fail(folder.error());
    const Value values[] = {token};
    return settings_file::write_json_file(*folder, credentials_file, watcher_creds_fields, values,
                                          Protection::per_user);
}

platform::Result<void> delete_refresh_token(const platform::App& app) {
    const auto folder = app_data_folder(app);
    if (!folder) return platform::fail(folder.error());
    const auto file = *folder / credentials_file;
    // Only a file whose information can be read is deleted; no file is nothing to do.
    std::error_code unreadable;
    if (!std::filesystem::exists(file, unreadable)) return {};
    return platform::remove_file_if_present(file);
}

platform::Result<void> store_monitoring_enabled(const platform::App& app, bool enabled) {
    const auto folder = app_data_folder(app);
    if (!folder) return platform::fail(folder.error());
    return write_enabled_setting(*folder / monitoring_file, enabled);
}

bool get_monitoring_enabled(const platform::App& app) { return read_monitoring_enabled(app); }

ApiConfig get_api_config(const platform::App& app) { return read_api_config(app); }

}  // namespace corvane
