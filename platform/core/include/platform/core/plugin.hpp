#pragma once
// A framework plugin: initialised in the builder's order when the application is
// built, may inject a page script, and answers its own "plugin:NAME|command" calls
// once the main window grant has admitted them.
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform {

struct PluginContext {
    App app;
    Json config;                    // this plugin's settings from the manifest (null when none)
    std::vector<std::string> argv;  // the program's own command line, program path first
};

class Plugin {
public:
    virtual ~Plugin() = default;
    // The module name in "plugin:NAME|command".
    virtual std::string name() const = 0;
    // Called once while the application is built, in the builder's order.
    // May end the process (the single-instance plugin on a second start).
    virtual Result<void> initialize(const PluginContext&) { return {}; }
    // Script run in every page before its own scripts (empty: none);
    // `ipc_global` names the page's bootstrap global (window[ipc_global]).
    virtual std::string page_script(std::string_view ipc_global) const {
        (void)ipc_global;
        return {};
    }
    // Answers `command` (the part after "|"); false when the plugin has no such command.
    virtual bool handle(const std::string& command, const Request& request) {
        (void)command;
        (void)request;
        return false;
    }
};

}  // namespace platform
