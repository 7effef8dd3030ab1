#pragma once
// A second start of the program, deep links, and the window-names helper window.
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace corvane {

void focus_main_on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                                   const std::string& working_folder);
void close_window_names_window(const platform::App& app);
void return_to_main_window(const platform::App& app);
bool window_names_allowed(const platform::App& app);
platform::Result<void> ask_for_window_names(const platform::App& app);  // never succeeds here

}  // namespace corvane
