#pragma once
// The compiled-in context of an application: identity, windows, security
// policy, plugin settings, the grant of plugin commands, and the embedded web
// files. The build generates an `EmbeddedBundle` (manifest texts and Brotli-
// compressed files); `build_context` turns it into a `Context` at start-up.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform {

// One file of the web user interface, stored Brotli-compressed.
struct EmbeddedAsset {
    std::string_view key;   // absolute path, e.g. "/assets/index-1a2b.js"
    std::string_view mime;  // Content-Type to serve it with
    const std::uint8_t* compressed = nullptr;
    std::size_t compressed_size = 0;
    std::size_t original_size = 0;
};

// What the build compiles in. The JSON texts are the files under manifest/.
struct EmbeddedBundle {
    std::string_view manifest;      // the application configuration
    std::string_view settings;      // build settings, referred to as ${name} in the manifest
    std::string_view permissions;   // permission sets of the framework and its plugins
    std::string_view capabilities;  // JSON array of grants
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> script_digests;  // SHA-256, Base64, one per script file
    std::span<const std::uint8_t> window_icon_png;     // default window icon (may be empty)
};

struct WindowConfig {
    std::string label;
    std::string url = "index.html";  // a page of the embedded files
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool use_https_scheme = false;  // serve the local origin as a secure context
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool decorations = true;
    bool center = false;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool zoom_hotkeys_enabled = false;
};

// The commands a set of windows may call, resolved from a capability.
struct Grant {
    std::string identifier;
    std::vector<std::string> windows;                 // window labels, compared exactly
    bool local_only = true;                           // only pages of the local origin
    std::set<std::string> commands;                   // "plugin:MODULE|COMMAND"
    std::map<std::string, std::vector<Json>> scopes;  // allow entries per command
};

// What the framework calls things unless the program names them otherwise.
inline constexpr const char* default_ipc_global = "__PLATFORM_IPC__";
inline constexpr const char* default_automation_variable = "PLATFORM_AUTOMATION";

struct Context {
    AppInfo info;
    std::string local_scheme;  // the custom scheme that serves the embedded files
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    Json plugins = Json::object();  // settings by plugin name
    std::vector<Grant> grants;
    std::span<const EmbeddedAsset> assets;
    std::span<const std::uint8_t> window_icon_png;

    // The web user interface's development server. A development build loads
    // the pages from there instead of the embedded files, and treats that
    // origin as its own (the bootstrap, the plugins and IPC go with it).
    std::string dev_url;
    bool development = false;

    // The page's bootstrap global: window[ipc_global] carries the transport.
    std::string ipc_global = default_ipc_global;
    // The environment variable that switches on automation (WebDriver) mode
    // when it is "1"; it counts only together with WEBKIT_INSPECTOR_SERVER.
    // Without both, the inspector variable is removed before any web view
    // exists, so no stray variable can make the program remotely controllable.
    std::string automation_variable = default_automation_variable;

    // The origin of the application's own pages. For the embedded files it is
    // fixed as long as the scheme is, which matters because the pages' local
    // storage lives under it.
    std::string local_origin() const;
};

// Parses and checks the compiled-in texts; the error names what is wrong.
Result<Context> build_context(const EmbeddedBundle& bundle);

}  // namespace platform
