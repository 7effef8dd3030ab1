#pragma once
// What the supervisor and the watcher run reach outside this module: the clock,
// the settings files, the child-process facility and the stay-awake rule. The
// program uses the real ones; tests replace some to steer time and outcomes.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/clock.hpp"
#include "platform/async/notifier.hpp"
#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "platform/process/process.hpp"

namespace corvane {

struct WatcherDependencies {
    std::shared_ptr<platform::async::Clock> clock;
    std::function<bool(const platform::App&)> read_monitoring_enabled;
    std::function<std::string(const platform::App&)> read_refresh_token;
    std::function<std::string(const platform::App&)> read_backend_url;
    std::function<platform::Result<platform::process::Spawned>(std::string_view name,
                                                               const platform::process::Environment&)>
        spawn_sidecar;
    std::function<void(const platform::App&, double)> report_idle;
    std::function<void(const platform::App&)> report_sidecar_stopped;
    // One watcher run; `wake` is the supervisor's standing registration.
    std::function<platform::Result<void>(const platform::App&, const WatcherDependencies&,
                                         platform::async::Notifier::Registration& wake)>
        run_sidecar_once;
};

// The real clock, settings readers, child processes and stay-awake rule.
WatcherDependencies real_watcher_dependencies();

// The supervisor loop with the given dependencies (run_supervisor uses the real ones).
void run_supervisor(platform::App app, const WatcherDependencies& dependencies);

}  // namespace corvane
