#pragma once
// A second start of the program: its deep link reaches the page and the main
// window is focused, with the activation token the second start brought
// (empty: none).
#include <string>
#include <vector>

#include "platform/core/app.hpp"

namespace corvane {

void focus_main_on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                                   const std::string& working_folder, const std::string& activation_token);

}  // namespace corvane
