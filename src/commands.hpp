#pragma once
// The host's own IPC commands: their names, their argument decoding,
// which run on the main thread and which as tasks, and how answers are encoded.
#include <functional>
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "settings/settings.hpp"

namespace corvane {

// The bodies the command table calls, one per command. The host's are
// `host_command_bodies()`; tests put recording fakes in their place.
struct CommandBodies {
    std::function<ApiConfig(const platform::App&)> get_api_config;
    std::function<platform::Result<void>(const platform::App&, const std::string& token)> set_watcher_refresh_token;
    std::function<platform::Result<void>(const platform::App&)> clear_watcher_refresh_token;
    std::function<platform::Result<void>(const platform::App&, bool enabled)> set_monitoring_enabled;
    std::function<bool(const platform::App&)> get_monitoring_enabled;
    std::function<bool(const platform::App&)> get_watcher_running;
    std::function<platform::Result<std::string>(const platform::App&, const std::string& file_name,
                                                const std::string& contents)>
        save_export;
    std::function<bool(const platform::App&)> get_stay_awake_enabled;
    std::function<platform::Result<void>(const platform::App&, bool enabled)> set_stay_awake_enabled;
    std::function<bool()> stay_awake_supported;
    std::function<bool(const platform::App&)> window_names_allowed;
    std::function<void(const platform::App&)> close_window_names_helper;
    std::function<platform::Result<void>(const platform::App&)> ask_for_window_names;
    std::function<platform::Json(const platform::App&)> check_for_update;
    std::function<platform::Result<void>(const platform::App&)> apply_update;
};

const CommandBodies& host_command_bodies();

// The host's single IPC command handler: true when `request` names one of its
// commands (the request is then answered, now or later).
bool dispatch_command(const platform::Request& request);
bool dispatch_command_with(const CommandBodies& bodies, const platform::Request& request);

// `ApiConfig` as its JSON reply: "base_url" first, then "api_key".
platform::Json api_config_json(const ApiConfig& config);

}  // namespace corvane
