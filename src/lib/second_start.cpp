#include "lib/second_start.hpp"

#include "platform/deep_link.hpp"

namespace corvane {
namespace {
constexpr const char* kMainWindow = "main";
constexpr const char* kWindowNamesWindow = "window-names";
}  // namespace

void focus_main_on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                                   const std::string&) {
    if (const auto deep_links = app.state<platform::DeepLinkState>()) deep_links->handle_cli_arguments(app, args);
    // Focus only: a minimised or hidden main window stays so.
    if (const auto main = app.window(kMainWindow)) (void)main->set_focus();
}

void close_window_names_window(const platform::App& app) {
    if (const auto helper = app.window(kWindowNamesWindow)) (void)helper->close();
}

void return_to_main_window(const platform::App& app) {
    close_window_names_window(app);
    const auto main = app.window(kMainWindow);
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
