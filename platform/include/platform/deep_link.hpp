#pragma once
// Deep links of the schemes configured under "desktop" → "schemes": taken from
// the program's own command line at start and from a second start's.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace platform {

// Registered as application state by the deep-link plugin when it initialises.
class DeepLinkState {
public:
    explicit DeepLinkState(std::vector<std::string> schemes);

    // Acts only on exactly one argument after the program path that parses as a
    // URL of a configured scheme: holds it as the current link and sends
    // "deep-link://new-url" with a list of the normalised link. Anything else is ignored.
    void handle_cli_arguments(const App& app, const std::vector<std::string>& argv);

    // The current launch link, if any (answer of "plugin:deep-link|get_current").
    std::optional<std::string> current() const;

private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
};

// The plugin's name is "deep-link"; its page command is "get_current".
std::unique_ptr<Plugin> deep_link_plugin();

}  // namespace platform
