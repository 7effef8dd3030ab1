#include "second_start.hpp"

#include "platform/system/deep_link.hpp"
#include "window_names.hpp"

namespace corvane {

void focus_main_on_second_instance(const platform::App& app, const std::vector<std::string>& args, const std::string&,
                                   const std::string& activation_token) {
    if (const auto deep_links = app.state<platform::DeepLinkState>()) deep_links->handle_cli_arguments(app, args);
    const auto main = app.window(main_window_label);
    if (!main) return;
    // Focus only: a minimised or hidden main window stays so (the window
    // refuses; the result is ignored). The launcher's token, when the second
    // start brought one, is what lets the desktop hand the focus over.
    if (activation_token.empty()) (void)main->set_focus();
    else (void)main->set_focus_with_activation_token(activation_token);
}

}  // namespace corvane
