/*
 * Turns the JSON text a page posts into a command call, and turns replies and events into text the
 * page can take in. The router checks origin, size and nesting before it parses, then builds a
 * request that takes over the responder. From there a name starting with "plugin:" passes the
 * grants and goes to the plugin of that module, while any other name goes to the application's
 * handler. The event module keeps page listeners in a registry guarded by one mutex. The order of
 * the router's checks matters, since later steps rely on the earlier ones having passed.
 */
#include "ipc.hpp"

#include <algorithm>
#include <cctype>

#include "platform/core/ipc_args.hpp"
#include "platform/core/log.hpp"
#include "policy.hpp"

namespace platform::webview {
namespace {

constexpr const char* log_target = "webview::ipc";
constexpr const char* framework_version = "1.0.0";

// Bytes that are not valid UTF-8 come out as the replacement character; the default error handler
// of dump() would throw instead. The scripts below also use the result as JavaScript literals,
// because it quotes and escapes strings.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool valid_event_name(const std::string& name) {
    // The parameter is unsigned char because std::isalnum is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string not_implemented(const std::string& command) { return command + " is not implemented"; }

// Whether JSON text nests arrays and objects deeper than `limit` levels: one
// pass over the bytes, brackets inside strings not counted. Text that is no
// JSON at all is left to the parser to refuse.
bool nests_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the byte after it, so an escaped quote does not end the string and
            // brackets behind it stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[1]]" reaches depth 2 and passes, while the third bracket of "[[["
            // makes depth 3 and ends the scan at once.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A surplus closing bracket leaves the depth at 0; going below would wrap the unsigned
            // counter to a huge value.
            --depth;
        }
    }
    return false;
}

// Why a message is no JSON text. A page's JSON.stringify writes a lone
// surrogate of a string as an escape that names no Unicode character; that is
// worth saying, since the page's developer sees nothing wrong in the call.
std::string parse_failure(std::string_view message) {
    try {
        // Parses a second time, now with exceptions, only to obtain the reason; the router calls
        // this after its own parse without exceptions has failed.
        [[maybe_unused]] const Json parsed = Json::parse(message);
    } catch (const Json::exception& error) {  // also a number too large for a double (out_of_range)
        // This relies on the wording of the library's message. If that wording changes, the page
        // still gets the general text below.
        if (std::string_view(error.what()).find("surrogate") != std::string_view::npos) {
            return "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode";
        }
    }
    return "malformed IPC message: not a JSON text";
}

class AppModule : public Plugin {
public:
    std::string name() const override { return "app"; }
    // The command arrives without its "plugin:app|" prefix. Returning false leaves the request
    // unanswered, and the router then rejects it as not implemented.
    bool handle(const std::string& command, const Request& request) override {
        const AppInfo& info = request.app().info();
        if (command == "version") request.resolve(info.version);
        else if (command == "name") request.resolve(info.name);
        else if (command == "identifier") request.resolve(info.identifier);
        else if (command == "framework_version") request.resolve(framework_version);
        else if (command == "supports_multiple_windows") request.resolve(true);
        else return false;
        return true;
    }
};

class EventModule : public Plugin {
public:
    explicit EventModule(std::shared_ptr<EventRegistry> registry) : registry_(std::move(registry)) {}
    std::string name() const override { return "event"; }

    // True means the request has been dealt with, which includes a rejection for bad arguments;
    // only an unknown command name returns false.
    bool handle(const std::string& command, const Request& request) override {
        if (command == "listen") listen(request);
        else if (command == "unlisten") unlisten(request);
        else if (command == "emit") emit(request);
        else return false;
        return true;
    }

private:
    // Shared by all three commands, so an event name is held to the same rule when it is listened
    // to, removed or emitted. The error is ready to be passed to reject().
    static Result<std::string> event_name(const Request& request) {
        auto event = ipc::string_arg(request, "event");
        if (!event) return event;
        if (!valid_event_name(*event)) {
            return fail(ipc::argument_error(request.command(), "event",
                                            "an event name holds only letters, digits, '-', '/', ':' and '_'"));
        }
        return event;
    }

    void listen(const Request& request) {
        auto event = event_name(request);
        if (!event) return request.reject(event.error());
        auto handler = ipc::int_arg(request, "handler");
        if (!handler) return request.reject(handler.error());
        const auto target = request.args().find("target");
        // A missing target and a null one both count as no restriction. The object test comes
        // first because value() throws on any other JSON type.
        if (target != request.args().end() && !target->is_null()) {
            if (!target->is_object() || target->value("kind", "") != "Any") {
                return request.reject(ipc::argument_error(request.command(), "target",
                                                          "only the target {\"kind\": \"Any\"} is supported"));
            }
        }
        // The page receives the registry's id, not its own handler number, and must send it back
        // as "eventId" to unlisten.
        request.resolve(registry_->listen(request.window_label(), *event, *handler));
    }

    void unlisten(const Request& request) {
        auto event = event_name(request);
        if (!event) return request.reject(event.error());
        auto id = ipc::int_arg(request, "eventId");
        if (!id) return request.reject(id.error());
        // An id that matches nothing removes nothing, and the call still resolves with null, so
        // unlistening twice is harmless.
        registry_->unlisten(request.window_label(), *event, *id);
        request.resolve(nullptr);
    }

    void emit(const Request& request) {
        auto event = event_name(request);
        if (!event) return request.reject(event.error());
        // Only an ended event loop refuses it, and then no page is left to tell.
        (void)request.app().emit_to_ui(*event, request.args().value("payload", Json()));
        request.resolve(nullptr);
    }

    // Shared ownership keeps the registry alive for as long as this module exists, even if its
    // creator lets go of it.
    std::shared_ptr<EventRegistry> registry_;
};

}  // namespace

// Each value goes in as a JSON string literal, so quotes or backslashes in a label cannot break
// the script. A second run in the same window returns at the hasOwnProperty test and keeps the
// first object with its receiver. A call that cannot be serialised, such as one with a cyclic
// argument, rejects its promise without posting anything.
std::string bootstrap_script(std::string_view ipc_global, std::string_view window_label,
                             std::string_view platform_name) {
    // Replies arrive as JSON text so that a failure reaches the page as exactly
    // the host's text, whatever the web view does with error replies.
    return R"js((() => {
  const name = )js" +
           json_text(std::string(ipc_global)) + R"js(;
  if (Object.prototype.hasOwnProperty.call(window, name)) return;
  const channel = window.webkit.messageHandlers[)js" +
           json_text(message_handler_name) + R"js(];
  let receiver = null;
  const ipc = Object.freeze({
    label: )js" +
           json_text(std::string(window_label)) +
           R"js(,
    platform: )js" +
           json_text(std::string(platform_name)) +
           R"js(,
    invoke(cmd, args) {
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return channel.postMessage(message).then(
        (text) => {
          const reply = JSON.parse(text);
          if (reply.ok) return reply.value;
          throw reply.error;
        },
        (error) => {
          throw String(error && error.message ? error.message : error);
        });
    },
    setReceiver(fn) {
      receiver = typeof fn === "function" ? fn : null;
    },
    deliver(handler, message) {
      if (receiver) receiver(handler, message);
    },
  });
  Object.defineProperty(window, name, { value: ipc, enumerable: false, configurable: false, writable: false });
})();
)js";
}

std::string delivery_script(std::string_view ipc_global, std::int64_t handler, std::string_view event,
                            std::int64_t event_id, const Json& payload) {
    // The JSON library reads a list made up of pairs that start with a string as an object, so
    // this becomes {"event":...,"id":...,"payload":...}.
    const Json message = {{"event", std::string(event)}, {"id", event_id}, {"payload", payload}};
    const std::string global = "window[" + json_text(std::string(ipc_global)) + "]";
    // For global "X" and handler 7 this gives window["X"] && window["X"].deliver(7, {...}); the
    // first half makes the script do nothing in a page that lacks the bootstrap global.
    return global + " && " + global + ".deliver(" + std::to_string(handler) + ", " + json_text(message) + ");";
}

std::string reply_text(bool ok, const Json& value) {
    Json reply = Json::object();
    reply["ok"] = ok;
    // Just one of the two keys is present; the bootstrap looks at "ok" to decide whether to return
    // the value or throw the error.
    reply[ok ? "value" : "error"] = value;
    return json_text(reply);
}

std::int64_t EventRegistry::listen(const std::string& view_label, const std::string& event, std::int64_t handler) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and count up across all views under the lock, so none is handed out twice.
    // Registering the same event and handler again adds a second entry with its own id.
    const std::int64_t id = next_id_++;
    listeners_.push_back({view_label, event, handler, id});
    return id;
}

void EventRegistry::unlisten(const std::string& view_label, const std::string& event, std::int64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& listener) {
        // All three must match: a view that sends the id of another view's listener, or pairs its
        // own id with a different event, removes nothing.
        return listener.view_label == view_label && listener.event == event && listener.id == id;
    });
}

void EventRegistry::forget_view(const std::string& view_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& listener) { return listener.view_label == view_label; });
}

std::vector<EventRegistry::Listener> EventRegistry::listeners_of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    // The matches are copied in order of registration, so the caller can walk them without the
    // lock while listeners are added or removed.
    std::vector<Listener> found;
    std::copy_if(listeners_.begin(), listeners_.end(), std::back_inserter(found),
                 [&](const Listener& listener) { return listener.event == event; });
    return found;
}

std::unique_ptr<Plugin> app_module() { return std::make_unique<AppModule>(); }

std::unique_ptr<Plugin> event_module(std::shared_ptr<EventRegistry> registry) {
    return std::make_unique<EventModule>(std::move(registry));
}

// Only a reference to the context and plain pointers to the plugins are kept, so both must outlive
// the router.
IpcRouter::IpcRouter(const Context& context, std::vector<Plugin*> plugins, InvokeHandler handler)
    : context_(context), plugins_(std::move(plugins)), handler_(std::move(handler)) {}

void IpcRouter::handle(const App& app, const std::string& view_label, const std::string& origin,
                       std::string_view message, Request::Responder responder) const {
    // Holds the responder by reference and so may be used only until it is moved into the request
    // below; from then on rejections go through the request.
    auto refuse = [&](const std::string& command, const std::string& text) {
        log::debug(log_target, "call rejected", {{"command", command}, {"window", view_label}});
        responder(false, Json(text));
    };

    // Pages of any other origin reach nothing, neither the plugins nor the
    // application's own commands: their messages are not even parsed.
    if (origin != context_.local_origin()) {
        return refuse("?", "IPC call refused: origin " + origin + " is not the local origin");
    }
    // The size is checked before the nesting scan, which bounds the work of that pass over the
    // bytes as well.
    if (message.size() > max_message_bytes) {
        return refuse("?", "IPC message refused: larger than " + std::to_string(max_message_bytes) + " bytes");
    }
    if (nests_deeper_than(message, max_nesting_depth)) {
        return refuse("?", "IPC message refused: nested deeper than " + std::to_string(max_nesting_depth) + " levels");
    }

    const Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return refuse("?", parse_failure(message));
    // Text such as [1] or 5 is valid JSON without members; it yields end() and is refused below
    // like a missing name. That also protects the later call.value(), which throws on anything but
    // an object.
    const auto cmd = call.is_object() ? call.find("cmd") : call.end();
    if (cmd == call.end() || !cmd->is_string()) return refuse("?", "malformed IPC message: no command name");
    const std::string command = cmd->get<std::string>();
    // The command's name only: arguments may carry secrets.
    log::debug(log_target, "call", {{"command", command}, {"window", view_label}});
    // No arguments, given as a missing member or as null, are the empty object.
    Json args = call.value("args", Json::object());
    if (args.is_null()) args = Json::object();
    if (!args.is_object())
        return refuse(command, "invalid args for command `" + command + "`: arguments must be a JSON object");

    const Request request(command, args, app, view_label, origin, std::move(responder));
    if (!command.starts_with("plugin:")) {
        // An empty handler and one that returns false end the same way, with a rejection that
        // names the command.
        if (!handler_ || !handler_(request)) request.reject("command " + command + " not found");
        return;
    }

    const size_t bar = command.find('|');
    // "plugin:" is 7 characters long, so a bar at index 7 means an empty module name, and a bar in
    // last place means an empty command name.
    if (bar == std::string::npos || bar == 7 || bar + 1 == command.size()) {
        return request.reject("invalid plugin command name " + command);
    }
    // The grants see the full command and its arguments before any plugin is looked up, so a call
    // that is not admitted reaches no plugin code.
    if (auto admitted = admit(context_.grants, view_label, origin, context_.local_origin(), command, args); !admitted) {
        log::debug(log_target, "call rejected", {{"command", command}, {"window", view_label}});
        return request.reject(admitted.error());
    }
    // For "plugin:event|listen" the bar is at 12: five characters from index 7 give "event", and
    // the rest from index 13 gives "listen".
    const std::string module = command.substr(7, bar - 7);
    const std::string name = command.substr(bar + 1);
    const auto plugin = std::find_if(plugins_.begin(), plugins_.end(), [&](Plugin* p) { return p->name() == module; });
    // A module that does not exist and a command its plugin does not know get the same rejection.
    if (plugin == plugins_.end() || !(*plugin)->handle(name, request)) request.reject(not_implemented(command));
}

}  // namespace platform::webview
