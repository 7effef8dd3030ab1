#include "run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "platform/async/stack_thread.hpp"
#include "platform/async/tasks.hpp"
#include "platform/core/log.hpp"
#include "platform/system/data_protection.hpp"
#include "platform/system/deep_link.hpp"
#include "platform/system/silent_system_bus.hpp"
#include "platform/system/single_instance.hpp"
#include "platform/webview/context.hpp"
#include "platform/webview/plugins.hpp"
#include "second_start.hpp"
#include "settings/settings.hpp"
#include "stay_awake/stay_awake.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/watcher.hpp"
#include "window_names.hpp"

namespace corvane {

// The web user interface and the manifest, generated into the program by the build.
const platform::EmbeddedBundle& embedded_bundle();

namespace {

constexpr const char* log_target = "corvane::run";
constexpr size_t startup_stack_size = 8 * 1024 * 1024;
// How long start-up waits for the system bus to answer before going on without it.
constexpr std::chrono::milliseconds system_bus_patience{2000};

// The program's names for what the framework exposes (documented in the README;
// the web user interface finds the host through the bootstrap global).
constexpr const char* log_filter_variable = "CORVANE_LOG";
constexpr const char* automation_variable = "CORVANE_AUTOMATION";
constexpr const char* ipc_global = "__CORVANE_IPC__";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// Parsing the manifest and resolving the grant recurse through JSON, so it gets
// a thread with a generous stack of its own; the main thread waits for it.
platform::Context build_context_on_startup_thread() {
    std::optional<platform::Result<platform::Context>> context;
    const auto ran = platform::async::run_with_stack(
        startup_stack_size, [&context] { context.emplace(platform::build_context(embedded_bundle())); });
    if (!ran) die("unable to create thread with 8MiB stack");
    if (!context || !*context) {
        die("the compiled-in context failed during creation: " + (context ? context->error() : "no result"));
    }
    return std::move(context->value());
}

void run_exit_operation(const char* name, void (*operation)(const platform::App&), const platform::App& app) {
    platform::log::debug(log_target, "exit operation", {{"operation", name}});
    operation(app);
}

}  // namespace

platform::Result<void> setup(const platform::App& app) {
    // The states first: the resume callback and the supervisor look them up as
    // soon as they run.
    app.manage(std::make_shared<WatcherState>());
    const bool stay_awake_enabled = read_stay_awake_enabled(app);
    app.manage(std::make_shared<StayAwakeState>(stay_awake_enabled));
    app.manage(std::make_shared<UpdateState>());
    // The keyring's key is looked up in the background, ready for the
    // supervisor's first read of the token.
    platform::start_data_protection(credential_protection(app));
    remove_update_leftovers(app);
    register_resume_notifications(app);
    platform::async::spawn_task([app] { run_supervisor(app); });
    return {};
}

void on_run_event(const platform::App& app, const platform::RunEvent& event) {
    switch (event.kind) {
        case platform::RunEventKind::ExitRequested:
            // Never prevents the exit; the last one may end the process itself.
            run_exit_operation("shutdown_watcher", shutdown_watcher, app);
            run_exit_operation("release_hold_on_exit", release_hold_on_exit, app);
            // Before the last, which may end the process: no keyring call is left waiting.
            platform::stop_data_protection();
            run_exit_operation("install_staged_on_exit", install_staged_on_exit, app);
            break;
        case platform::RunEventKind::WindowDestroyed:
            if (event.window_label == main_window_label) close_window_names_window(app);
            break;
        case platform::RunEventKind::Ready:
        case platform::RunEventKind::Exit: break;
    }
}

void run() {
    platform::log::install_from_environment(log_filter_variable);
    // Before any thread runs: steering the libraries away from a system bus
    // that does not answer changes the environment.
    platform::system_bus::steer_clear_of_a_silent_system_bus(system_bus_patience);

    platform::Builder builder;
    builder.plugin(platform::single_instance_plugin(focus_main_on_second_instance))
        .plugin(platform::os_plugin())
        .plugin(platform::notification_plugin())
        .plugin(platform::deep_link_plugin())
        .plugin(platform::shell_plugin())
        .plugin(platform::updater_plugin())
        .plugin(platform::process_plugin())
        .invoke_handler(dispatch_command)
        .setup(setup);

    platform::Context context = build_context_on_startup_thread();
    context.ipc_global = ipc_global;
    context.automation_variable = automation_variable;
#ifdef CORVANE_DEVELOPMENT_BUILD
    // Pages from the web user interface's development server (npm run dev).
    context.development = true;
#endif
    auto application = builder.build(std::move(context));
    if (!application) die("error while building the application: " + application.error());
    const int code = application->run(on_run_event);
#if defined(_WIN32)
    std::exit(code);
#else
    // Ended without the libraries' own clean-up at exit: a command's thread may
    // still be inside one of them (an update check setting up TLS), and OpenSSL
    // tearing itself down under it crashed the program at its very end. What
    // must happen at the end has happened by now (the exit operations), or is
    // registered for a quick exit (the start of an installed update).
    std::fflush(nullptr);
    std::quick_exit(code);
#endif
}

}  // namespace corvane
