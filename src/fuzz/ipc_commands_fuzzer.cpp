// Fuzzes a page's call from the text it posts to the host's answer: the
// framework's router reads the message, the command table decodes the
// arguments, and bodies that record their calls stand in for the real ones.
//
// Properties: every call is answered exactly once; a body runs only for one of
// the host's command names, spelt exactly, with every argument present and of its
// type, and it receives exactly the values the page sent; a refused argument's
// text names the command and the key; a body's answer reaches the page as it
// is; a page of another origin reaches no body at all.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "ipc.hpp"
#include "platform/testing/fuzz.hpp"
#include "platform/testing/recording_app.hpp"

namespace {

using platform::Json;
using platform::Result;
using platform::testing::require;

enum class Kind { string, boolean };
struct Argument {
    const char* key;
    Kind kind;
};

// The command table as the page knows it: names and argument keys.
struct Row {
    const char* name;
    std::vector<Argument> arguments;
};
const std::vector<Row> table = {
    {"get_api_config", {}},
    {"set_watcher_refresh_token", {{"token", Kind::string}}},
    {"clear_watcher_refresh_token", {}},
    {"set_monitoring_enabled", {{"enabled", Kind::boolean}}},
    {"get_monitoring_enabled", {}},
    {"get_watcher_running", {}},
    {"save_export", {{"fileName", Kind::string}, {"contents", Kind::string}}},
    {"get_stay_awake_enabled", {}},
    {"set_stay_awake_enabled", {{"enabled", Kind::boolean}}},
    {"stay_awake_supported", {}},
    {"window_names_allowed", {}},
    {"close_window_names_helper", {}},
    {"ask_for_window_names", {}},
    {"check_for_update", {}},
    {"apply_update", {}},
};

constexpr const char* failure_text = "the body's own failure";

// The calls the stand-in bodies received: the command and its arguments.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> made;
    bool fail = false;  // whether bodies that can fail do so for this input

    void record(const char* name, Json arguments = Json::array()) {
        std::lock_guard lock(mutex);
        made.emplace_back(name, std::move(arguments));
    }
    Result<void> outcome() {
        if (fail) return platform::fail(failure_text);
        return {};
    }
};

corvane::CommandBodies recording_bodies(Calls& calls) {
    using platform::App;
    corvane::CommandBodies b;
    b.get_api_config = [&](const App&) {
        return calls.record("get_api_config"), corvane::ApiConfig{"https://b.example", "k"};
    };
    b.set_watcher_refresh_token = [&](const App&, const std::string& token) {
        return calls.record("set_watcher_refresh_token", {token}), calls.outcome();
    };
    b.clear_watcher_refresh_token = [&](const App&) {
        return calls.record("clear_watcher_refresh_token"), calls.outcome();
    };
    b.set_monitoring_enabled = [&](const App&, bool enabled) {
        return calls.record("set_monitoring_enabled", {enabled}), calls.outcome();
    };
    b.get_monitoring_enabled = [&](const App&) { return calls.record("get_monitoring_enabled"), true; };
    b.get_watcher_running = [&](const App&) { return calls.record("get_watcher_running"), false; };
    b.save_export = [&](const App&, const std::string& name, const std::string& contents) -> Result<std::string> {
        calls.record("save_export", {name, contents});
        if (calls.fail) return platform::fail(failure_text);
        return "/home/u/Downloads/" + name;
    };
    b.get_stay_awake_enabled = [&](const App&) { return calls.record("get_stay_awake_enabled"), true; };
    b.set_stay_awake_enabled = [&](const App&, bool enabled) {
        return calls.record("set_stay_awake_enabled", {enabled}), calls.outcome();
    };
    b.stay_awake_supported = [&] { return calls.record("stay_awake_supported"), true; };
    b.window_names_allowed = [&](const App&) { return calls.record("window_names_allowed"), true; };
    b.close_window_names_helper = [&](const App&) { calls.record("close_window_names_helper"); };
    b.ask_for_window_names = [&](const App&) -> Result<void> {
        return calls.record("ask_for_window_names"), platform::fail("not available on this platform");
    };
    b.check_for_update = [&](const App&) {
        return calls.record("check_for_update"), Json{{"channel", "self"}, {"ready", nullptr}, {"required", false}};
    };
    b.apply_update = [&](const App&) { return calls.record("apply_update"), calls.outcome(); };
    return b;
}

// What the page should get back: a value, or a rejection (with the texts it must hold).
struct Expected {
    std::optional<std::pair<std::string, Json>> call;  // the body that runs, with its arguments
    bool ok = false;
    Json value;                         // when ok
    std::vector<std::string> mentions;  // texts a rejection must hold
};

Json success_value(const std::string& name, const Json& arguments) {
    if (name == "get_api_config") return Json::parse(R"({"base_url":"https://b.example","api_key":"k"})");
    if (name == "get_monitoring_enabled" || name == "get_stay_awake_enabled" || name == "stay_awake_supported" ||
        name == "window_names_allowed") {
        return true;
    }
    if (name == "get_watcher_running") return false;
    if (name == "save_export") return "/home/u/Downloads/" + arguments[0].get<std::string>();
    if (name == "check_for_update") return Json{{"channel", "self"}, {"ready", nullptr}, {"required", false}};
    return nullptr;
}

bool can_fail(const std::string& name) {
    return name == "set_watcher_refresh_token" || name == "clear_watcher_refresh_token" ||
           name == "set_monitoring_enabled" || name == "save_export" || name == "set_stay_awake_enabled" ||
           name == "apply_update";
}

// How deeply a document nests arrays and objects (a scalar: 0).
size_t depth_of(const Json& value) {
    size_t deepest = 0;
    if (value.is_structured()) {
        for (const Json& element : value) deepest = std::max(deepest, depth_of(element));
        return deepest + 1;
    }
    return deepest;
}

// The router may refuse a message this deep before reading it.
constexpr size_t deepest_read_for_sure = 128;

// The oracle: the decoding rules applied to the message by hand; nullopt when
// the router may either refuse the message whole or read it.
std::optional<Expected> expected_answer(std::string_view message, bool bodies_fail) {
    const Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (!call.is_discarded() && depth_of(call) > deepest_read_for_sure) return std::nullopt;
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return Expected{};
    const std::string name = call["cmd"].get<std::string>();
    Json args = call.contains("args") ? call["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return Expected{.mentions = {name}};

    const Row* row = nullptr;
    for (const Row& candidate : table) {
        if (candidate.name == name) row = &candidate;
    }
    if (row == nullptr) return Expected{.mentions = {name}};

    Json arguments = Json::array();
    for (const Argument& argument : row->arguments) {
        const auto member = args.find(argument.key);
        const bool fits =
            member != args.end() && (argument.kind == Kind::string ? member->is_string() : member->is_boolean());
        if (!fits) return Expected{.mentions = {"`" + name + "`", "`" + std::string(argument.key) + "`"}};
        arguments.push_back(*member);
    }
    Expected expected{.call = std::make_pair(name, arguments)};
    if (name == "ask_for_window_names") {
        expected.mentions = {"not available on this platform"};
    } else if (bodies_fail && can_fail(name)) {
        expected.mentions = {failure_text};
    } else {
        expected.ok = true;
        expected.value = success_value(name, arguments);
    }
    return expected;
}

// One answer, possibly given on a task's thread.
struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    int count = 0;
    bool ok = false;
    Json value;

    platform::Request::Responder responder() {
        return [this](bool success, const Json& reply) {
            std::lock_guard lock(mutex);
            ++count;
            ok = success;
            value = reply;
            given.notify_all();
        };
    }
    void wait() {
        std::unique_lock lock(mutex);
        require(given.wait_for(lock, std::chrono::seconds(10), [this] { return count > 0; }), "every call is answered");
    }
};

struct Host {
    std::shared_ptr<platform::testing::RecordingBackend> backend =
        std::make_shared<platform::testing::RecordingBackend>();
    platform::App app{{"Example", "2.4.1", "com.example.fuzz"}, backend};
    platform::Context context;
    Calls calls;
    corvane::CommandBodies bodies = recording_bodies(calls);
    std::unique_ptr<platform::webview::IpcRouter> router;

    Host() {
        context.info = app.info();
        context.local_scheme = "app";
        router = std::make_unique<platform::webview::IpcRouter>(
            context, std::vector<platform::Plugin*>{},
            [this](const platform::Request& request) { return corvane::dispatch_command_with(bodies, request); });
    }

    void call(std::string_view message, const std::string& origin, Answer& answer) {
        router->handle(app, "main", origin, message, answer.responder());
        answer.wait();
    }
};

void check_answer(Host& host, Answer& answer, const Expected& expected, std::string_view message) {
    {
        std::lock_guard lock(answer.mutex);
        require(answer.ok == expected.ok, "the call succeeds exactly when its body does", message);
        if (expected.ok) require(answer.value == expected.value, "the body's value reaches the page", message);
        if (!expected.ok) {
            require(answer.value.is_string(), "a rejection is a text", message);
            for (const std::string& text : expected.mentions) {
                require(answer.value.get<std::string>().find(text) != std::string::npos,
                        "a rejection names what it refuses: " + text, message);
            }
        }
    }
    std::lock_guard lock(host.calls.mutex);
    if (expected.call) {
        require(host.calls.made.size() == 1 && host.calls.made[0] == *expected.call,
                "the body runs once, with exactly the page's arguments", message);
    } else {
        require(host.calls.made.empty(), "no body runs for a refused call", message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    host.calls.fail = size % 2 == 1;
    host.calls.made.clear();

    // A page of another origin reaches nothing.
    Answer foreign;
    host.call(message, "https://elsewhere.example", foreign);
    require(!foreign.ok && host.calls.made.empty(), "a foreign page's call reaches no body", message);

    const auto expected = expected_answer(message, host.calls.fail);
    Answer answer;
    host.call(message, host.context.local_origin(), answer);
    if (expected) check_answer(host, answer, *expected, message);
    // A late second answer would show up here, after the first was awaited.
    std::scoped_lock counts(answer.mutex, foreign.mutex);
    require(answer.count == 1 && foreign.count == 1, "a call is answered once", message);
    return 0;
}
