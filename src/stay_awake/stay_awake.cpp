#include "stay_awake/stay_awake.hpp"

#include "lib/settings.hpp"

namespace corvane {

// Placeholder bodies until the hold rule lands.
platform::Result<std::filesystem::path> stay_awake_settings_path(const platform::App& app) {
    auto folder = app_data_folder(app);
    if (!folder) return platform::fail(folder.error());
    return *folder / "stay_awake.json";
}
bool read_stay_awake_enabled(const platform::App& app) {
    auto path = stay_awake_settings_path(app);
    return path ? read_enabled_setting(*path, true) : true;
}
bool get_stay_awake_enabled(const platform::App& app) { return read_stay_awake_enabled(app); }
platform::Result<void> set_stay_awake_enabled(const platform::App& app, bool enabled) {
    auto path = stay_awake_settings_path(app);
    if (!path) return platform::fail(path.error());
    return write_enabled_setting(*path, enabled);
}
void report_idle(const platform::App&, double) {}
void report_sidecar_stopped(const platform::App&) {}
void release_hold_on_exit(const platform::App&) {}
void on_system_resume(const platform::App& app) { app.emit_to_ui("power:resume", nullptr); }
void register_resume_notifications(const platform::App&) {}

}  // namespace corvane
