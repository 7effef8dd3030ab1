/*
 * Routes an IPC request to the function that serves it and turns the outcome into the page's
 * answer. dispatch_command hands the host's bodies to dispatch_command_with, which looks the
 * command name up in a constexpr table and runs the row's function at once or in a spawned task.
 * That function decodes its arguments, calls one member of CommandBodies, and resolves or rejects
 * the request. The table holds no state, so what varies between the host and a test is the bodies
 * object, which must outlive the tasks started with it.
 */
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "export/export.hpp"
#include "platform/async/tasks.hpp"
#include "platform/core/ipc_args.hpp"
#include "platform/core/log.hpp"
#include "stay_awake/stay_awake.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/settings_commands.hpp"
#include "watcher_supervisor/watcher.hpp"
#include "window_names.hpp"

namespace corvane {
namespace {

using platform::Request;
using platform::ipc::bool_arg;
using platform::ipc::string_arg;

constexpr const char* log_target = "corvane::commands";

// A Result<void> picks this overload over the template below, which needs a value to convert.
// Success reaches the page as JSON null.
void answer(const Request& request, const platform::Result<void>& result) {
    if (result) request.resolve(nullptr);
    else request.reject(result.error());
}

// In the table only save_export returns a value through here: the path it wrote becomes a JSON
// string.
template <class T>
void answer(const Request& request, const platform::Result<T>& result) {
    if (result) request.resolve(platform::Json(result.value()));
    else request.reject(result.error());
}

// One row of the table. Synchronous rows run inside the dispatcher on the main
// thread; task rows run on the async runtime and answer when their body ends.
struct Command {
    std::string_view name;
    bool task;
    // A plain function pointer, so the rows' lambdas can capture nothing; that also lets the table
    // be constexpr. Whatever a row needs has to arrive through the two parameters.
    void (*run)(const CommandBodies&, const Request&);
};

// Arguments are decoded, in the table's order, before the body runs: a body
// never sees a missing or mistyped value.
constexpr std::array commands{
    Command{"get_api_config", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(api_config_json(b.get_api_config(r.app()))); }},
    Command{"set_watcher_refresh_token", false,
            [](const CommandBodies& b, const Request& r) {
                auto token = string_arg(r, "token");
                if (!token) return r.reject(token.error());
                answer(r, b.set_watcher_refresh_token(r.app(), *token));
            }},
    Command{"clear_watcher_refresh_token", false,
            [](const CommandBodies& b, const Request& r) { answer(r, b.clear_watcher_refresh_token(r.app())); }},
    Command{"set_monitoring_enabled", false,
            [](const CommandBodies& b, const Request& r) {
                auto enabled = bool_arg(r, "enabled");
                if (!enabled) return r.reject(enabled.error());
                answer(r, b.set_monitoring_enabled(r.app(), *enabled));
            }},
    Command{"get_monitoring_enabled", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.get_monitoring_enabled(r.app())); }},
    Command{"get_watcher_running", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.get_watcher_running(r.app())); }},
    Command{"save_export", false,
            [](const CommandBodies& b, const Request& r) {
                auto file_name = string_arg(r, "fileName");
                if (!file_name) return r.reject(file_name.error());
                // Each failed decode returns straight after reject, so the request is not answered
                // a second time. A call lacking both arguments is rejected for fileName alone.
                auto contents = string_arg(r, "contents");
                if (!contents) return r.reject(contents.error());
                answer(r, b.save_export(r.app(), *file_name, *contents));
            }},
    Command{"get_stay_awake_enabled", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.get_stay_awake_enabled(r.app())); }},
    Command{"set_stay_awake_enabled", false,
            [](const CommandBodies& b, const Request& r) {
                auto enabled = bool_arg(r, "enabled");
                if (!enabled) return r.reject(enabled.error());
                answer(r, b.set_stay_awake_enabled(r.app(), *enabled));
            }},
    Command{"stay_awake_supported", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.stay_awake_supported()); }},
    Command{"window_names_allowed", false,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.window_names_allowed(r.app())); }},
    Command{"close_window_names_helper", false,
            [](const CommandBodies& b, const Request& r) {
                // This body returns nothing to pass to answer, so the row resolves the request
                // itself; without that the page's call would stay open.
                b.close_window_names_helper(r.app());
                r.resolve(nullptr);
            }},
    Command{"ask_for_window_names", true,
            [](const CommandBodies& b, const Request& r) { answer(r, b.ask_for_window_names(r.app())); }},
    Command{"check_for_update", true,
            [](const CommandBodies& b, const Request& r) { r.resolve(b.check_for_update(r.app())); }},
    Command{"apply_update", true, [](const CommandBodies& b, const Request& r) { answer(r, b.apply_update(r.app())); }},
};

}  // namespace

platform::Json api_config_json(const ApiConfig& config) {
    platform::Json reply = platform::Json::object();
    reply["base_url"] = config.base_url;
    reply["api_key"] = config.api_key;
    return reply;
}

const CommandBodies& host_command_bodies() {
    // Built once, on the first call, and kept until the program exits, which lets tasks hold a
    // reference to it. The initializers must follow the member order of CommandBodies. A member
    // left out would still compile as an empty std::function and throw std::bad_function_call when
    // its command runs.
    static const CommandBodies bodies{
        .get_api_config = get_api_config,
        .set_watcher_refresh_token = set_watcher_refresh_token,
        .clear_watcher_refresh_token = clear_watcher_refresh_token,
        .set_monitoring_enabled = set_monitoring_enabled,
        .get_monitoring_enabled = get_monitoring_enabled,
        .get_watcher_running = get_watcher_running,
        .save_export = save_export,
        .get_stay_awake_enabled = get_stay_awake_enabled,
        .set_stay_awake_enabled = set_stay_awake_enabled,
        .stay_awake_supported = stay_awake_supported,
        .window_names_allowed = window_names_allowed,
        .close_window_names_helper = return_to_main_window,
        .ask_for_window_names = ask_for_window_names,
        .check_for_update = check_for_update,
        .apply_update = apply_update,
    };
    return bodies;
}

bool dispatch_command(const platform::Request& request) {
    return dispatch_command_with(host_command_bodies(), request);
}

bool dispatch_command_with(const CommandBodies& bodies, const platform::Request& request) {
    const std::string& name = request.command();
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    // The match is exact and case-sensitive. An unknown name returns before anything is logged,
    // with the request still unanswered.
    if (command == commands.end()) return false;
    // The command's name only: arguments may carry the refresh token.
    platform::log::debug(log_target, "dispatch", {{"command", name}, {"window", request.window_label()}});
    if (!command->task) {
        // The result is true even when the row rejects an argument: it says that the command was
        // recognised, not that it succeeded.
        command->run(bodies, request);
        return true;
    }
    // The task may start after this function has returned, so the request and the function pointer
    // are copied into it. The bodies are captured by reference only, so a caller must not pass a
    // temporary. For "apply_update", true can be returned before the page has its answer.
    platform::async::spawn_task([&bodies, run = command->run, request] { run(bodies, request); });
    return true;
}

}  // namespace corvane
