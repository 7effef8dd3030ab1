#pragma once
// The registered state through which the host talks to the watcher supervisor.
#include "platform/app.hpp"

namespace corvane {

class WatcherState {
public:
    WatcherState() = default;
};

bool is_watcher_running(const platform::App& app);
void request_watcher_recheck(const platform::App& app);
bool is_shutting_down(const platform::App& app);
void shutdown_watcher(const platform::App& app);
void run_supervisor(platform::App app);

}  // namespace corvane
