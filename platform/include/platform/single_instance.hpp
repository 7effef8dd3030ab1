#pragma once
// One running instance per user: a second start hands its argument list and
// working folder to the running instance's main thread and ends with code 0.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace platform {

using SecondStartCallback =
    std::function<void(const App& app, const std::vector<std::string>& argv, const std::string& working_folder)>;

// The plugin's name is "single-instance"; it has no page commands.
std::unique_ptr<Plugin> single_instance_plugin(SecondStartCallback on_second_start);

}  // namespace platform
