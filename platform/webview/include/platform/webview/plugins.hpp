#pragma once
// The framework's plugins beside the core modules "app" and "event" (which every
// application has). Each reads its settings from the manifest's "plugins" entry
// of its name.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/plugin.hpp"

namespace platform {

// "os": facts about the operating system; the page also gets the platform name
// through the IPC bootstrap.
std::unique_ptr<Plugin> os_plugin();
// The platform name that the OS plugin reports ("linux" here).
std::string os_platform_name();

// "notification": replaces the page's Notification interface with one whose
// permission reads "denied", so pages never show notifications.
std::unique_ptr<Plugin> notification_plugin();

// "shell": `open` hands a link that matches the "open" pattern (the whole link)
// to the system's handler; `spawn` only within the grant's scope. Its page script
// sends clicks on target="_blank" links of http(s), mailto and tel to `open`.
std::unique_ptr<Plugin> shell_plugin();

// "updater": holds the update settings (endpoints, public key, install mode) as
// registered state `UpdaterConfig`; the page reaches no command of it.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string install_mode;
};
std::unique_ptr<Plugin> updater_plugin();

// "process": `exit` with `code` asks the application to exit with that code.
std::unique_ptr<Plugin> process_plugin();

}  // namespace platform
