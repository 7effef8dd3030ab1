#pragma once
#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "platform/webview/webview.hpp"

namespace corvane {

// Installs the log, assembles and builds the application, and runs its event
// loop; the process ends inside (it does not return in ordinary operation).
void run();

// The setup step: registers the host's states, registers for resume notices and
// starts the watcher supervisor. Runs on the main thread once the main window exists.
platform::Result<void> setup(const platform::App& app);

// The host's reaction to run events: the exit operations when exit is requested,
// and closing the window-names window when the main window is destroyed.
void on_run_event(const platform::App& app, const platform::RunEvent& event);

}  // namespace corvane
