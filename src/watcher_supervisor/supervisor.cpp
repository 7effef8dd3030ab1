#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/clock.hpp"
#include "platform/async/wait.hpp"
#include "platform/core/log.hpp"
#include "settings/settings.hpp"
#include "stay_awake/stay_awake.hpp"
#include "watcher_supervisor/dependencies.hpp"
#include "watcher_supervisor/sidecar_run.hpp"
#include "watcher_supervisor/state_access.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

namespace async = platform::async;
namespace log = platform::log;

constexpr std::uint64_t first_backoff_seconds = 1;
constexpr std::uint64_t longest_backoff_seconds = 60;
// A run at least this long counts as healthy and resets the back-off.
constexpr std::chrono::seconds healthy_run(60);

// Why the watcher must not start now, or nothing when it may. The token is not
// read without consent.
std::optional<std::string> missing_precondition(const platform::App& app, const WatcherDependencies& dependencies) {
    if (!dependencies.read_monitoring_enabled(app)) return "monitoring not consented to; sidecar will not start";
    if (dependencies.read_refresh_token(app).empty()) return "no credentials yet; waiting for login";
    return std::nullopt;
}

std::uint64_t doubled_backoff(std::uint64_t seconds) { return std::min(seconds * 2, longest_backoff_seconds); }

}  // namespace

WatcherDependencies real_watcher_dependencies() {
    WatcherDependencies dependencies;
    dependencies.clock = async::steady_clock();
    dependencies.read_monitoring_enabled = [](const platform::App& app) { return read_monitoring_enabled(app); };
    dependencies.read_refresh_token = [](const platform::App& app) { return read_refresh_token(app); };
    dependencies.read_backend_url = [](const platform::App& app) { return read_api_config(app).base_url; };
    dependencies.spawn_sidecar = [](std::string_view name, const platform::process::Environment& environment) {
        return platform::process::spawn_sidecar(name, environment);
    };
    dependencies.report_idle = [](const platform::App& app, double seconds) { report_idle(app, seconds); };
    dependencies.report_sidecar_stopped = [](const platform::App& app) { report_sidecar_stopped(app); };
    dependencies.run_sidecar_once = run_sidecar_once;
    return dependencies;
}

void run_supervisor(platform::App app) { run_supervisor(std::move(app), real_watcher_dependencies()); }

void run_supervisor(platform::App app, const WatcherDependencies& dependencies) {
    WatcherState& state = require_watcher_state(app, "run_supervisor");
    // Registered once, before anything is read, and kept for the task's whole
    // life: a signal sent while the task is busy (reading the settings,
    // starting or reading the watcher) waits here for the next wait to take it.
    auto wake = state.wake.register_waiter();
    auto shutdown = state.shutdown.register_waiter();
    async::Clock& clock = *dependencies.clock;
    std::uint64_t backoff_seconds = first_backoff_seconds;

    for (;;) {
        if (is_shutting_down(app)) {
            log::info(log_target, "supervisor exiting (app shutdown)");
            return;
        }

        if (const auto reason = missing_precondition(app, dependencies)) {
            log::info(log_target, *reason);
            if (async::wait_first({&wake, &shutdown}, async::Fairness::RandomStart) == 1) return;
            backoff_seconds = first_backoff_seconds;
            continue;
        }

        const auto run_start = clock.now();
        const auto outcome = dependencies.run_sidecar_once(app, dependencies, wake);
        if (!outcome) {
            log::error(log_target, "failed to spawn sidecar: " + outcome.error());
        } else if (clock.now() - run_start >= healthy_run) {
            backoff_seconds = first_backoff_seconds;
        }
        // Tell the stay-awake rule before waiting, so a held request is
        // released for the back-off.
        dependencies.report_sidecar_stopped(app);
        if (is_shutting_down(app)) return;

        async::Timer backoff(clock, clock.now() + std::chrono::seconds(backoff_seconds));
        switch (async::wait_first({&backoff, &wake, &shutdown}, async::Fairness::RandomStart)) {
            case 0:
                log::warn(log_target, "restarting after backoff " + std::to_string(backoff_seconds) + "s");
                backoff_seconds = doubled_backoff(backoff_seconds);
                break;
            case 1: backoff_seconds = first_backoff_seconds; break;
            default: return;
        }
    }
}

}  // namespace corvane
