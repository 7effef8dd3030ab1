#pragma once
// The registered state through which the host talks to the watcher supervisor,
// and the operations the rest of the host calls on it.
#include <memory>
#include <mutex>

#include "platform/async/notifier.hpp"
#include "platform/core/app.hpp"
#include "platform/process/process.hpp"

namespace corvane {

// The name of the environment variable that carries the host's process id to
// the watcher, so it can end itself when the host is gone.
inline constexpr const char* host_pid_variable = "CORVANE_HOST_PID";

// Setup registers one, empty, before any command runs and before the supervisor
// starts. Never hold `child_mutex` and `shutting_down_mutex` at the same time.
class WatcherState {
public:
    // Ends the supervisor task; signalled only by shutdown_watcher.
    platform::async::Notifier shutdown;
    // Asks the supervisor to check again at once: ends a wait for consent or a
    // token, ends a back-off wait, ends a running watcher.
    platform::async::Notifier wake;

    // The running watcher, present from just after its start until its run ends.
    std::mutex child_mutex;
    std::unique_ptr<platform::process::Child> child;

    // Set once by shutdown_watcher, never cleared.
    std::mutex shutting_down_mutex;
    bool shutting_down = false;
};

// Whether a watcher is running now; false when WatcherState is not registered.
bool is_watcher_running(const platform::App& app);
bool get_watcher_running(const platform::App& app);  // the command body

// Makes the supervisor check consent and token again (ending a running watcher).
// Does nothing when WatcherState is not registered.
void request_watcher_recheck(const platform::App& app);

// Signals `wake` for the writers of the refresh token; the same signal as
// request_watcher_recheck, and likewise nothing when WatcherState is not registered.
void wake_watcher(const platform::App& app);

bool is_shutting_down(const platform::App& app);

// Stops the watcher for the rest of the process: sets the flag, kills a running
// watcher, ends the supervisor and releases the power hold. Repeated calls are harmless.
void shutdown_watcher(const platform::App& app);

// The supervisor task: keeps the watcher running while monitoring is consented
// to and a refresh token is stored. Returns when the application shuts down.
void run_supervisor(platform::App app);

}  // namespace corvane
