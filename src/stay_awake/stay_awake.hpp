#pragma once
// The stay-awake setting, the hold rule and the entry points that drive it.
//
// The system is kept from sleeping for inactivity while the user's setting is
// on, the watcher of the current run has reported, and its last report says the
// user has been idle for less than 2,700 seconds: then nudges can still arrive.
// Every entry point finds StayAwakeState through the application handle; when it
// is not registered they fall back as their comments say.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "platform/power/power.hpp"

namespace corvane {

// The reason shown to the system for every power request.
inline constexpr const char* hold_reason = "Corvane is listening for nudges";

// Idle seconds from which the system may sleep again (45 minutes).
inline constexpr double idle_limit_seconds = 2700.0;

class StayAwakeState {
public:
    // `power` is where power requests go; tests pass a recording fake.
    explicit StayAwakeState(bool enabled,
                            std::shared_ptr<platform::power::PowerBackend> power = platform::power::system_backend())
        : enabled_(enabled), power_(std::move(power)) {}

private:
    friend struct StayAwakeAccess;

    // One lock over the fields and the power request, so that they always
    // change together. Every change of enabled_, sidecar_ or idle_ is followed
    // by the hold rule under the same lock.
    std::mutex mutex_;
    bool enabled_;                                            // the user's setting
    bool sidecar_ = false;                                    // the watcher of the current run has reported
    std::optional<double> idle_;                              // idle seconds of its last report
    std::optional<platform::power::PowerRequestGuard> hold_;  // the request held now
    // A request is being taken: the power system is asked without this lock
    // held (on the D-Bus back end, without waiting at all), and the answer is
    // judged by the rule as it stands when it arrives.
    bool acquiring_ = false;
    // An evaluation wanted a hold while that request was out: when it fails,
    // the rule is evaluated again, so that evaluation gets its own attempt.
    bool wanted_meanwhile_ = false;
    // The exit released the hold while a request was out: its answer is
    // given back unseen.
    bool answer_dropped_ = false;
    std::shared_ptr<platform::power::PowerBackend> power_;
};

// Renders idle seconds for the log: Some(2700.0), Some(1e20) or None.
std::string format_idle(std::optional<double> idle_seconds);

platform::Result<std::filesystem::path> stay_awake_settings_path(const platform::App& app);
bool read_stay_awake_enabled(const platform::App& app);  // true on any failure
bool get_stay_awake_enabled(const platform::App& app);
platform::Result<void> set_stay_awake_enabled(const platform::App& app, bool enabled);
// Whether this platform can keep the system awake at all.
bool stay_awake_supported();

// From the watcher supervision: one accepted idle report, and the end of a run.
void report_idle(const platform::App& app, double idle_seconds);
void report_sidecar_stopped(const platform::App& app);

// Gives back a held request without asking the rule (exit, stopping the watcher).
void release_hold_on_exit(const platform::App& app);

// A resume from sleep: takes a fresh request if the rule still allows one and
// sends "power:resume" to the web user interface.
void on_system_resume(const platform::App& app);

// Asks for resume notices for the rest of the process; logs the outcome and
// never fails to the caller. Uses the power back end of the registered state,
// or the system's when none is registered.
void register_resume_notifications(const platform::App& app);

}  // namespace corvane
