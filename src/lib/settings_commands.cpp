// The settings commands. The writers wake the watcher supervisor only after a
// successful write, so its next read sees the complete new content.
#include "lib/settings.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {

platform::Result<void> set_watcher_refresh_token(const platform::App& app, const std::string& token) {
    auto stored = store_refresh_token(app, token);
    if (stored) wake_watcher(app);
    return stored;
}

platform::Result<void> clear_watcher_refresh_token(const platform::App& app) {
    auto deleted = delete_refresh_token(app);
    if (deleted) wake_watcher(app);
    return deleted;
}

platform::Result<void> set_monitoring_enabled(const platform::App& app, bool enabled) {
    auto stored = store_monitoring_enabled(app, enabled);
    if (stored) request_watcher_recheck(app);
    return stored;
}

bool get_monitoring_enabled(const platform::App& app) { return read_monitoring_enabled(app); }

ApiConfig get_api_config(const platform::App& app) { return read_api_config(app); }

}  // namespace corvane
