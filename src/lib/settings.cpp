/*
 * Derives the application folder from HOME and the identifier in the application's info, and
 * answers the settings readers with values that depend on no file. The two getters forward to the
 * readers, so a setting has one answer under both names.
 */
#include "lib/settings.hpp"

#include <cstdlib>

namespace corvane {

// Placeholder bodies until the settings files land.
platform::Result<std::filesystem::path> app_data_folder(const platform::App& app) {
    const char* home = std::getenv("HOME");
    if (!home) return platform::fail("unknown path");
    // With HOME=/home/a and identifier x.y this gives /home/a/.config/x.y. The path is only
    // composed, not created.
    return std::filesystem::path(home) / ".config" / app.info().identifier;
}
ApiConfig read_api_config(const platform::App&) { return {"http://localhost:8000", ""}; }
std::string read_refresh_token(const platform::App&) { return {}; }
bool read_monitoring_enabled(const platform::App&) { return false; }
// The caller's fallback is the whole answer.
bool read_enabled_setting(const std::filesystem::path&, bool fallback) { return fallback; }
platform::Result<void> write_enabled_setting(const std::filesystem::path&, bool) { return {}; }
platform::Result<void> set_watcher_refresh_token(const platform::App&, const std::string&) { return {}; }
platform::Result<void> clear_watcher_refresh_token(const platform::App&) { return {}; }
platform::Result<void> set_monitoring_enabled(const platform::App&, bool) { return {}; }
bool get_monitoring_enabled(const platform::App& app) { return read_monitoring_enabled(app); }
ApiConfig get_api_config(const platform::App& app) { return read_api_config(app); }

}  // namespace corvane
