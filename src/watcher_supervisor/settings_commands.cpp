/*
 * Passes each change to the settings store, signals the watcher side, and hands the store's own
 * result back unchanged, so a caller sees the error of a failed write.
 */
#include "watcher_supervisor/settings_commands.hpp"

#include "settings/settings.hpp"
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
    // The switch asks for a recheck, where both token commands call wake_watcher.
    if (stored) request_watcher_recheck(app);
    return stored;
}

}  // namespace corvane
