#include "second_start.hpp"

#include "platform/system/deep_link.hpp"
#include "window_names.hpp"

namespace corvane {

void focus_main_on_second_instance(const platform::App& app, const std::vector<std::string>& args, const std::string&) {
    if (const auto deep_links = app.state<platform::DeepLinkState>()) deep_links->handle_cli_arguments(app, args);
    // Focus only: a minimised or hidden main window stays so.
    if (const auto main = app.window(main_window_label)) (void)main->set_focus();
}

}  // namespace corvane
