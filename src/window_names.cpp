#include "window_names.hpp"

namespace corvane {

void close_window_names_window(const platform::App& app) {
    if (const auto helper = app.window(window_names_window_label)) (void)helper->close();
}

void return_to_main_window(const platform::App& app) {
    close_window_names_window(app);
    const auto main = app.window(main_window_label);
    if (!main) return;
    // Each step is tried even when the one before it failed.
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

// Reading window names needs no permission on this platform.
bool window_names_allowed(const platform::App&) { return true; }

platform::Result<void> ask_for_window_names(const platform::App&) {
    return platform::fail("not available on this platform");
}

}  // namespace corvane
