#pragma once
// The stay-awake setting, the hold rule and the entry points that drive it.
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace corvane {

class StayAwakeState {
public:
    explicit StayAwakeState(bool enabled) : enabled_(enabled) {}

private:
    friend struct StayAwakeAccess;
    std::mutex mutex_;
    bool enabled_;
};

platform::Result<std::filesystem::path> stay_awake_settings_path(const platform::App& app);
bool read_stay_awake_enabled(const platform::App& app);
bool get_stay_awake_enabled(const platform::App& app);
platform::Result<void> set_stay_awake_enabled(const platform::App& app, bool enabled);
void report_idle(const platform::App& app, double idle_seconds);
void report_sidecar_stopped(const platform::App& app);
void release_hold_on_exit(const platform::App& app);
void on_system_resume(const platform::App& app);
void register_resume_notifications(const platform::App& app);

}  // namespace corvane
