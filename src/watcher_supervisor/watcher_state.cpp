#include <cstdio>
#include <cstdlib>

#include "platform/core/log.hpp"
#include "stay_awake/stay_awake.hpp"
#include "watcher_supervisor/state_access.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {}  // namespace

WatcherState& require_watcher_state(const platform::App& app, const char* operation) {
    // The App handle keeps the state alive for as long as the application exists.
    if (auto state = app.state<WatcherState>()) return *state;
    std::fprintf(stderr, "%s: WatcherState is not registered (setup registers it before anything runs)\n", operation);
    std::abort();
}

bool is_watcher_running(const platform::App& app) {
    const auto state = app.state<WatcherState>();
    if (!state) return false;
    std::lock_guard lock(state->child_mutex);
    return state->child != nullptr;
}

bool get_watcher_running(const platform::App& app) { return is_watcher_running(app); }

void request_watcher_recheck(const platform::App& app) {
    if (const auto state = app.state<WatcherState>()) state->wake.wake_waiters();
}

void wake_watcher(const platform::App& app) { request_watcher_recheck(app); }

bool is_shutting_down(const platform::App& app) {
    WatcherState& state = require_watcher_state(app, "is_shutting_down");
    std::lock_guard lock(state.shutting_down_mutex);
    return state.shutting_down;
}

void shutdown_watcher(const platform::App& app) {
    WatcherState& state = require_watcher_state(app, "shutdown_watcher");
    {
        std::lock_guard lock(state.shutting_down_mutex);
        state.shutting_down = true;
    }
    // The flag is set before the child is taken: a watcher stored after this
    // point is killed by its own run when it sees the flag.
    {
        std::lock_guard lock(state.child_mutex);
        if (auto child = std::move(state.child)) {
            if (auto killed = child->kill(); !killed) platform::log::warn(log_target, "kill failed: " + killed.error());
        }
    }
    state.shutdown.wake_waiters();
    release_hold_on_exit(app);
}

}  // namespace corvane
