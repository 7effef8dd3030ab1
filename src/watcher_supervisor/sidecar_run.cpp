#include "watcher_supervisor/sidecar_run.hpp"

#include <string>
#include <variant>

#include "platform/core/log.hpp"
#include "watcher_supervisor/idle_line.hpp"
#include "watcher_supervisor/state_access.hpp"

namespace corvane {
namespace {

namespace log = platform::log;
namespace process = platform::process;
using EventReceiver = platform::async::Receiver<process::Event>;

// Puts the new handle in `child`; a handle still there is dropped without a kill.
void store_child(WatcherState& state, std::unique_ptr<process::Child> child) {
    std::lock_guard lock(state.child_mutex);
    state.child = std::move(child);
}

// Takes the handle out and kills its process while `child` is held, so the
// supervisor and shutdown_watcher never kill one handle twice. A failed kill is
// ignored here.
void kill_child(WatcherState& state) {
    std::lock_guard lock(state.child_mutex);
    if (auto child = std::move(state.child)) (void)child->kill();
}

// Takes the handle out and drops it; its process has ended by itself.
void forget_child(WatcherState& state) {
    std::lock_guard lock(state.child_mutex);
    state.child.reset();
}

// Drops the events of a killed watcher until its end shows.
void drain(EventReceiver& events) {
    while (auto event = events.receive()) {
        if (std::holds_alternative<process::Terminated>(*event)) return;
    }
}

void handle_stdout_line(const platform::App& app, const WatcherDependencies& dependencies, const std::string& bytes) {
    if (const auto seconds = parse_idle_line(bytes)) {
        dependencies.report_idle(app, *seconds);
        return;
    }
    log::info(log_target, log_text_of_line(bytes));
}

}  // namespace

std::string render_optional(const std::optional<std::int32_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

platform::Result<void> run_sidecar_once(const platform::App& app, const WatcherDependencies& dependencies,
                                        platform::async::Notifier::Registration& wake) {
    WatcherState& state = require_watcher_state(app, "run_sidecar_once");

    const std::string host_pid = std::to_string(platform::process::current_process_id());
    const std::string backend_url = dependencies.read_backend_url(app);
    const std::string refresh_token = dependencies.read_refresh_token(app);
    auto spawned = dependencies.spawn_sidecar(
        sidecar_name,
        {{host_pid_variable, host_pid}, {"BACKEND_URL", backend_url}, {"WATCHER_REFRESH_TOKEN", refresh_token}});
    if (!spawned) return platform::fail(spawned.error());
    log::info(log_target, "sidecar started");
    store_child(state, std::move(spawned->child));

    // shutdown_watcher may have taken `child` just before the store above; then
    // the new watcher is ours to kill.
    if (is_shutting_down(app)) {
        kill_child(state);
        return {};
    }

    EventReceiver& events = spawned->events;
    for (;;) {
        // The wake goes first: a restart request beats output already waiting.
        if (platform::async::wait_first({&wake, &events}, platform::async::Fairness::InOrder) == 0) {
            log::info(log_target, "restart requested; killing child");
            kill_child(state);
            drain(events);
            return {};
        }
        const auto event = events.take();
        if (!event) break;
        if (const auto* line = std::get_if<process::StdoutLine>(&*event)) {
            handle_stdout_line(app, dependencies, line->bytes);
        } else if (const auto* line = std::get_if<process::StderrLine>(&*event)) {
            log::warn(log_target, log_text_of_line(line->bytes));
        } else if (const auto* error = std::get_if<process::ReadError>(&*event)) {
            log::error(log_target, error->text);
        } else if (const auto* end = std::get_if<process::Terminated>(&*event)) {
            log::warn(log_target, "sidecar terminated code=" + render_optional(end->code) +
                                      " signal=" + render_optional(end->signal));
            break;
        }
    }
    forget_child(state);
    return {};
}

}  // namespace corvane
