// Fuzzes the framework's side of a page's call: the router reads the message,
// checks the grants and hands plugin commands to the core modules and plugins
// (app, event, os, process); the program's own handler knows no command.
//
// Properties: every call is answered exactly once; a foreign page and an
// ungranted command change nothing; an emitted event carries a valid name and
// exactly the page's payload; an exit request carries exactly the page's
// 32-bit code; listener ids only grow.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc.hpp"
#include "platform/testing/fuzz.hpp"
#include "platform/testing/recording_app.hpp"
#include "platform/webview/plugins.hpp"
#include "policy.hpp"

namespace {

using platform::Json;
using platform::testing::require;

// States the rule for event names on its own, without asking the router, so that a slip there
// shows up here. "state:changed/1" passes; an empty name, "a b" and "a.b" do not.
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (const unsigned char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '/' || c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

struct Router {
    // A fresh application for each input, so what it records stays small.
    std::shared_ptr<platform::testing::RecordingBackend> backend;
    // Only supplies info() to the constructor; start_afresh() replaces it, and backend is null
    // until then.
    platform::App app = platform::testing::make_app(std::make_shared<platform::testing::RecordingBackend>());
    std::shared_ptr<platform::webview::EventRegistry> listeners = std::make_shared<platform::webview::EventRegistry>();
    platform::Context context;
    std::vector<std::unique_ptr<platform::Plugin>> modules;
    // Gets raw pointers to the modules, so it is declared after them and destroyed before them.
    std::unique_ptr<platform::webview::IpcRouter> router;
    // The highest listener id seen so far. It outlives start_afresh(), since ids must grow across
    // inputs and not just within one; starting at 0, it requires the first id to be at least 1.
    std::int64_t last_listener = 0;

    Router() {
        context.info = app.info();
        context.local_scheme = "app";
        // "hostname" is a listed command but not in the default set, so the capability below
        // grants "os" only "platform". That gives the last check of the fuzz target a command that
        // exists but is not granted.
        const Json sets = Json::parse(R"({
          "app": {"commands": ["version", "name", "identifier"], "default": ["allow-version", "allow-name", "allow-identifier"]},
          "event": {"commands": ["listen", "unlisten", "emit"], "default": ["allow-listen", "allow-unlisten", "allow-emit"]},
          "os": {"commands": ["platform", "hostname"], "default": ["allow-platform"]},
          "process": {"commands": ["exit"], "default": ["allow-exit"]}
        })");
        const Json capabilities = Json::parse(R"([{"identifier": "main", "windows": ["main"],
          "permissions": ["app:default", "event:default", "os:default", "process:default"]}])");
        context.grants = *platform::webview::resolve_grants(sets, capabilities);
        modules.push_back(platform::webview::app_module());
        modules.push_back(platform::webview::event_module(listeners));
        modules.push_back(platform::os_plugin());
        modules.push_back(platform::process_plugin());
        std::vector<platform::Plugin*> plugins;
        for (auto& module : modules) plugins.push_back(module.get());
        // The handler turns down every request, so a successful answer can only come from a
        // module.
        router = std::make_unique<platform::webview::IpcRouter>(context, plugins,
                                                                [](const platform::Request&) { return false; });
    }

    void start_afresh() {
        backend = std::make_shared<platform::testing::RecordingBackend>();
        app = platform::testing::make_app(backend);
        // The event module shares this registry, so the registry is told to forget the view
        // instead of being replaced, which would leave the module with the old one.
        listeners->forget_view("main");
    }

    // Answers the call and returns {ok, value}; plugins answer at once.
    std::pair<bool, Json> call(std::string_view message, const std::string& origin) {
        // The callback writes to these locals, so it has to run before handle() returns; a call
        // not answered by then counts as 0 and fails, as does a second answer.
        int answers = 0;
        std::pair<bool, Json> answer;
        router->handle(app, "main", origin, message, [&](bool ok, const Json& value) {
            ++answers;
            answer = {ok, value};
        });
        require(answers == 1, "every call is answered exactly once", message);
        return answer;
    }
};

// Reads the command straight from the message, independently of the router. Malformed text parses
// to a discarded value, which is not an object and so gives no command.
std::optional<std::string> command_of(const Json& call) {
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return std::nullopt;
    return call["cmd"].get<std::string>();
}

// Missing and null arguments both count as an empty object. The call must already be known to be
// an object, which a result from command_of() shows.
Json args_of(const Json& call) {
    if (!call.contains("args") || call["args"].is_null()) return Json::object();
    return call["args"];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Router router;
    router.start_afresh();
    const std::string_view message(reinterpret_cast<const char*>(data), size);

    // The same bytes go in first from a foreign origin, while the backend is still empty. Once
    // that call is shown to have recorded nothing, whatever the backend holds after the second
    // call comes from that one.
    const auto foreign = router.call(message, "https://elsewhere.example");
    require(!foreign.first && router.backend->events().empty() && router.backend->exit_codes().empty(),
            "a foreign page's call changes nothing", message);

    const auto [ok, value] = router.call(message, router.context.local_origin());
    const auto events = router.backend->events();
    const auto exits = router.backend->exit_codes();
    const Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    const auto command = command_of(call);
    // Past this block the call has succeeded and names a command, which the checks below rely on.
    if (!ok || !command) {
        require(!ok || command.has_value(), "a message without a command name is refused", message);
        require(events.empty() && exits.empty(), "a refused call changes nothing", message);
        return 0;
    }
    const Json args = args_of(call);
    require(command->starts_with("plugin:"), "the program's handler took no command, so only plugins answer", message);
    if (*command == "plugin:event|emit") {
        require(events.size() == 1, "an emit sends one event", message);
        require(valid_event_name(events.back().first) && events.back().first == args["event"],
                "the event carries the page's valid name", message);
        // A missing payload must arrive as JSON null, not be dropped or replaced by an empty
        // object.
        require(events.back().second == (args.contains("payload") ? args["payload"] : Json()),
                "the event carries exactly the page's payload", message);
    } else {
        require(events.empty(), "only an emit sends an event", message);
    }
    if (*command == "plugin:process|exit") {
        // Compared as long long so that a shortened code is caught: if 4294967297 were recorded as
        // 1, the two would differ.
        require(exits.size() == 1 && args["code"].is_number_integer() && args["code"].get<long long>() == exits.back(),
                "an exit request carries the page's code", message);
    } else {
        require(exits.empty(), "only an exit request asks to exit", message);
    }
    if (*command == "plugin:event|listen") {
        require(value.is_number_integer() && value.get<std::int64_t>() > router.last_listener, "listener ids only grow",
                message);
        router.last_listener = value.get<std::int64_t>();
    }
    // Only successful calls get this far, so arriving here with this command means it was answered
    // without a grant.
    require(*command != "plugin:os|hostname", "an ungranted command is refused", message);
    return 0;
}
