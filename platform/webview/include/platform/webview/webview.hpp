#pragma once
// The desktop web-view application: a builder that takes plugins in a fixed
// order, the IPC command handler and the setup step; the built application runs
// the GTK main loop on the main thread and reports run events to one handler.
//
//   auto app = platform::Builder()
//                  .plugin(...)                 // initialised in this order by build()
//                  .invoke_handler(handler)     // the application's own commands
//                  .setup(setup)                // after the windows exist, before any IPC
//                  .build(std::move(context));
//   return app->run(on_run_event);
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/plugin.hpp"
#include "platform/core/result.hpp"
#include "platform/webview/context.hpp"

namespace platform {

// Answers whether the request names one of the application's own commands (it
// is then answered, now or later); false lets the framework reject it.
using InvokeHandler = std::function<bool(const Request&)>;
using SetupHook = std::function<Result<void>(const App&)>;

enum class RunEventKind {
    Ready,            // the loop runs, the windows exist and setup has returned
    ExitRequested,    // last window closed, request_exit, or SIGTERM/SIGINT; exit is not prevented
    WindowDestroyed,  // `window_label` names the window
    Exit,             // the loop has ended; `exit_code` is what the process ends with
};

struct RunEvent {
    RunEventKind kind;
    int exit_code = 0;
    std::string window_label;
};

using RunEventHandler = std::function<void(const App&, const RunEvent&)>;

class Application {
public:
    class Runtime;
    explicit Application(std::unique_ptr<Runtime> runtime);
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    ~Application();

    App handle() const;
    // Runs the event loop on the calling (main) thread until exit; returns the exit code.
    int run(RunEventHandler on_run_event);

private:
    std::unique_ptr<Runtime> runtime_;
};

class Builder {
public:
    Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // The program's own command line for the plugins (default: this process's).
    Builder& arguments(std::vector<std::string> argv);
    // Initialises the plugins in order, then opens the display and prepares the
    // web context; a plugin that ends the process (a second start) does so
    // before the display is needed. No window exists yet: windows open when
    // run() starts the loop.
    Result<Application> build(Context context);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    SetupHook setup_;
    std::vector<std::string> argv_;
};

}  // namespace platform
