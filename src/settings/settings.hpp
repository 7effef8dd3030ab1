#pragma once
// The settings files of the application folder and the API configuration.
// Readers never fail: they fall back to their default. Writers answer an error text.
// Files are read anew at every use; nothing is cached.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "platform/system/data_protection.hpp"

namespace corvane {

struct ApiConfig {
    std::string base_url;
    std::string api_key;
};

// The service address used when neither BACKEND_URL nor config.json names one;
// the web user interface falls back to the same address (manifest/settings.json).
std::string_view default_service_url();

// The per-user configuration folder joined with the bundle identifier, or "unknown path".
platform::Result<std::filesystem::path> app_data_folder(const platform::App& app);

// How watcher_creds.json is sealed: the keyring item of the program's key
// (its schema named after the bundle identifier) and the longest a store or a
// read waits for the keyring.
platform::DataProtectionSettings credential_protection(const platform::App& app);

ApiConfig read_api_config(const platform::App& app);
std::string read_refresh_token(const platform::App& app);  // empty on any failure
bool read_monitoring_enabled(const platform::App& app);    // false on any failure

// The {"enabled": bool} file shape shared by monitoring.json and stay_awake.json.
bool read_enabled_setting(const std::filesystem::path& file, bool fallback);
platform::Result<void> write_enabled_setting(const std::filesystem::path& file, bool enabled);

// The writes behind the commands below, without waking the watcher supervisor.
platform::Result<void> store_refresh_token(const platform::App& app, const std::string& token);
platform::Result<void> delete_refresh_token(const platform::App& app);
platform::Result<void> store_monitoring_enabled(const platform::App& app, bool enabled);

// The reading command bodies. The writing ones wake the watcher supervisor
// after a successful write, so they live beside it
// (watcher_supervisor/settings_commands.hpp).
bool get_monitoring_enabled(const platform::App& app);
ApiConfig get_api_config(const platform::App& app);

}  // namespace corvane
