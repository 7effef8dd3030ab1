#pragma once
// The IPC path of the framework without any display: the page's bootstrap
// script, the event listeners of each web view, and the router that admits a
// page's call and hands it to a plugin or to the application's own handler.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/plugin.hpp"
#include "platform/webview/context.hpp"
#include "platform/webview/webview.hpp"

namespace platform::webview {

// The name under which the page posts its calls (window.webkit.messageHandlers.NAME).
inline constexpr const char* message_handler_name = "__platform_ipc__";

// The one global that the framework puts into local pages, under the name the
// program chose (Context::ipc_global):
// window[ipc_global] = {label, platform, invoke, setReceiver, deliver}, frozen.
std::string bootstrap_script(std::string_view ipc_global, std::string_view window_label,
                             std::string_view platform_name);

// The script that hands one event to a page's receiver.
std::string delivery_script(std::string_view ipc_global, std::int64_t handler, std::string_view event,
                            std::int64_t event_id, const Json& payload);

// The reply text the bootstrap understands: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_text(bool ok, const Json& value);

// Listeners registered by pages through plugin:event|listen, per web view.
class EventRegistry {
public:
    struct Listener {
        std::string view_label;
        std::string event;
        std::int64_t handler = 0;
        std::int64_t id = 0;
    };

    std::int64_t listen(const std::string& view_label, const std::string& event, std::int64_t handler);
    void unlisten(const std::string& view_label, const std::string& event, std::int64_t id);
    // A page that navigates or reloads loses its receivers: its listeners go too,
    // or the next page would get events for handler numbers it never registered.
    void forget_view(const std::string& view_label);
    std::vector<Listener> listeners_of(const std::string& event) const;

private:
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 1;
    std::vector<Listener> listeners_;
};

// The core modules every application has.
std::unique_ptr<Plugin> app_module();
std::unique_ptr<Plugin> event_module(std::shared_ptr<EventRegistry> registry);

// Admits a page's call and routes it: plugin commands through the grants to their
// plugin, other names to the application's handler. Main thread only.
class IpcRouter {
public:
    // Bounds of a message, checked before it is parsed: the parser and every
    // copy of a JSON value recurse once per level of nesting, and a page must
    // not be able to overflow the main thread's stack or fill its memory.
    // The largest real call is an export of the user's data.
    static constexpr size_t max_nesting_depth = 128;
    static constexpr size_t max_message_bytes = 64u << 20;

    IpcRouter(const Context& context, std::vector<Plugin*> plugins, InvokeHandler handler);

    // `message` is the JSON text {"cmd": NAME, "args": {...}} that the bootstrap
    // posts; `origin` is the calling page's origin. The responder is called exactly once.
    void handle(const App& app, const std::string& view_label, const std::string& origin, std::string_view message,
                Request::Responder responder) const;

private:
    const Context& context_;
    std::vector<Plugin*> plugins_;
    InvokeHandler handler_;
};

}  // namespace platform::webview
