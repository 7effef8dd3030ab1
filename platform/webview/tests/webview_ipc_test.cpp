/*
 * Drives the IPC router with raw message texts, as a page would send them, and checks the single
 * answer to each. A call names its window and origin; host commands end in the fixture's handler,
 * while "plugin:" commands need a grant and a module. The fixture records every command that
 * reaches the handler, so a test can also prove that a refused call never got there. The event
 * registry and the recording backend are shared with the modules, which lets tests see the effects
 * behind an answer. The last two tests check the generated scripts and reply texts without a
 * router.
 */
#include <gtest/gtest.h>

#include "ipc.hpp"
#include "platform/testing/recording_app.hpp"
#include "platform/webview/plugins.hpp"
#include "policy.hpp"

namespace platform::webview {
namespace {

using testing::RecordingBackend;

// Starts as unanswered, so a router that never calls back can be told from one that rejects.
struct Answer {
    bool answered = false;
    bool ok = false;
    Json value;
};

class IpcRouterTest : public ::testing::Test {
protected:
    IpcRouterTest() : app_({"Example", "2.4.1", "com.example.app"}, backend_) {
        context_.info = app_.info();
        context_.local_scheme = "app";
        // "os" offers hostname but leaves it out of its default set, and "menu" is granted
        // although no module of that name is added below. The grant test relies on both.
        const Json sets = Json::parse(R"({
          "app": {"commands": ["version", "name", "identifier"], "default": ["allow-version", "allow-name", "allow-identifier"]},
          "event": {"commands": ["listen", "unlisten", "emit"], "default": ["allow-listen", "allow-unlisten", "allow-emit"]},
          "os": {"commands": ["platform", "hostname"], "default": ["allow-platform"]},
          "menu": {"commands": ["new"], "default": ["allow-new"]},
          "process": {"commands": ["exit"], "default": ["allow-exit"]}
        })");
        const Json capabilities = Json::parse(R"([{"identifier": "main", "windows": ["main"],
          "permissions": ["app:default", "event:default", "os:default", "menu:default", "process:default"]}])");
        context_.grants = *resolve_grants(sets, capabilities);
        modules_.push_back(app_module());
        // The module and the tests use the same registry, so what a listen command stores can be
        // read back directly from events_.
        modules_.push_back(event_module(events_));
        modules_.push_back(os_plugin());
        modules_.push_back(process_plugin());
        // The router gets plain pointers, and modules_ keeps the ownership. Being declared after
        // modules_, router_ is destroyed before the modules it was given.
        std::vector<Plugin*> plugins;
        for (auto& module : modules_) plugins.push_back(module.get());
        router_ = std::make_unique<IpcRouter>(context_, plugins, [this](const Request& request) {
            // The command is noted before the handler decides, so host_calls_ also holds names
            // that it turns down by returning false.
            host_calls_.push_back(request.command());
            if (request.command() != "get_thing") return false;
            request.resolve("thing");
            return true;
        });
    }

    Answer call(const std::string& message, const std::string& window = "main",
                const std::string& origin = "app://localhost") {
        Answer answer;
        // The callback writes to a local by reference, so the router must answer before handle
        // returns. The check after the call fails for an answer that has not come by then, and the
        // one inside fails for a second answer.
        router_->handle(app_, window, origin, message, [&](bool ok, const Json& value) {
            EXPECT_FALSE(answer.answered) << "answered twice";
            answer = {true, ok, value};
        });
        EXPECT_TRUE(answer.answered) << message;
        return answer;
    }

    Answer invoke(const std::string& command, const Json& args = Json::object()) {
        return call(Json{{"cmd", command}, {"args", args}}.dump());
    }

    // Members are initialised in the order of declaration, and app_ takes backend_ in the
    // constructor's initialiser list, so backend_ has to stay above app_.
    std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
    App app_;
    Context context_;
    std::shared_ptr<EventRegistry> events_ = std::make_shared<EventRegistry>();
    std::vector<std::unique_ptr<Plugin>> modules_;
    std::unique_ptr<IpcRouter> router_;
    std::vector<std::string> host_calls_;
};

TEST_F(IpcRouterTest, HostCommandsGoToTheHandlerAndUnknownNamesAreRejected) {
    const Answer thing = invoke("get_thing");
    EXPECT_TRUE(thing.ok);
    EXPECT_EQ(thing.value, "thing");

    const Answer unknown = invoke("get_nothing");
    EXPECT_FALSE(unknown.ok);
    // The handler returned false without answering, so this rejection comes from the router.
    EXPECT_EQ(unknown.value, "command get_nothing not found");
    EXPECT_EQ(host_calls_, (std::vector<std::string>{"get_thing", "get_nothing"}));
}

TEST_F(IpcRouterTest, NoArgumentsAreTheEmptyObject) {
    // A missing "args" and a null one both count as no arguments, for host commands and plugin
    // commands alike.
    for (const char* message : {R"({"cmd": "get_thing"})", R"({"cmd": "get_thing", "args": null})",
                                R"({"cmd": "plugin:app|version", "args": null})"}) {
        EXPECT_TRUE(call(message).ok) << message;
    }
}

TEST_F(IpcRouterTest, PagesOfAnotherOriginReachNothing) {
    for (const char* command : {"get_thing", "plugin:app|version"}) {
        const Answer answer = call(Json{{"cmd", command}}.dump(), "main", "https://evil.example");
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_NE(answer.value.get<std::string>().find("not the local origin"), std::string::npos);
    }
    EXPECT_TRUE(host_calls_.empty());
}

TEST_F(IpcRouterTest, PluginCommandsNeedTheGrant) {
    EXPECT_EQ(invoke("plugin:app|version").value, "2.4.1");
    EXPECT_EQ(invoke("plugin:app|name").value, "Example");
    EXPECT_EQ(invoke("plugin:app|identifier").value, "com.example.app");
    EXPECT_EQ(invoke("plugin:os|platform").value, "linux");

    // The module exists and the set lists the command, but "os:default" does not allow it, so the
    // router refuses it by name.
    const Answer hostname = invoke("plugin:os|hostname");
    EXPECT_FALSE(hostname.ok);
    EXPECT_NE(hostname.value.get<std::string>().find("plugin:os|hostname not allowed"), std::string::npos);

    // The origin is local here, but the only capability names the window "main", so the same
    // command that passed above is refused for another label.
    const Answer other_window = call(Json{{"cmd", "plugin:app|version"}}.dump(), "window-names");
    EXPECT_FALSE(other_window.ok);

    // The grant check passes for this one, and only then does the absent module show, hence a
    // different error from the one for a missing grant.
    const Answer granted_but_missing = invoke("plugin:menu|new");
    EXPECT_FALSE(granted_but_missing.ok);
    EXPECT_EQ(granted_but_missing.value, "plugin:menu|new is not implemented");
    EXPECT_TRUE(host_calls_.empty()) << "plugin names never reach the application's handler";
}

TEST_F(IpcRouterTest, MalformedMessagesAreRejected) {
    for (const char* message : {"not json", "[]", R"({"args": {}})", R"({"cmd": 7})"}) {
        EXPECT_FALSE(call(message).ok) << message;
    }
    // Arguments must be an object. An array is refused even for a known command, and the error
    // names that command.
    const Answer args_not_object = call(R"({"cmd": "get_thing", "args": [1]})");
    EXPECT_FALSE(args_not_object.ok);
    EXPECT_NE(args_not_object.value.get<std::string>().find("get_thing"), std::string::npos);
    // A plugin command needs both a plugin name and a command: the first text has no "|" part, the
    // second an empty plugin name.
    EXPECT_FALSE(invoke("plugin:app").ok);
    EXPECT_FALSE(invoke("plugin:|version").ok);
}

// A message whose arguments nest without end must not reach the JSON parser or
// a copy (each recurses once per level on the main thread's stack), from any
// origin; a remote page is refused before its message is even looked at.
TEST_F(IpcRouterTest, DeeplyNestedOrHugeMessagesAreRefusedNeverParsed) {
    // The message and its "args" are two objects around the brackets, so the depth is levels + 2.
    // That is why the cases subtract: nested(limit - 2) is exactly at the limit, and nested(limit
    // - 1) is one level over it.
    const auto nested = [](size_t levels) {
        return R"({"cmd": "get_thing", "args": {"deep": )" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    const std::string too_deep =
        "IPC message refused: nested deeper than " + std::to_string(IpcRouter::max_nesting_depth) + " levels";
    const std::string remote = "IPC call refused: origin https://evil.example is not the local origin";
    struct Case {
        const char* name;
        std::string message;
        std::string local;  // "" when the call goes through
    };
    const size_t limit = IpcRouter::max_nesting_depth;
    // The oversized case fills its string with max_message_bytes characters, so the text around it
    // already takes the message over the limit.
    const Case cases[] = {
        {"10 levels", nested(10 - 2), ""},
        {"at the limit", nested(limit - 2), ""},
        {"one level more", nested(limit - 1), too_deep},
        {"100,000 levels", nested(100'000), too_deep},
        {"1,000,000 levels", nested(1'000'000), too_deep},
        {"brackets inside a string do not count",
         R"({"cmd": "get_thing", "args": {"s": ")" + std::string(100'000, '[') + R"(\"["}})", ""},
        {"larger than the size limit",
         R"({"cmd": "get_thing", "args": {"s": ")" + std::string(IpcRouter::max_message_bytes, 'x') + "\"}}",
         "IPC message refused: larger than " + std::to_string(IpcRouter::max_message_bytes) + " bytes"},
    };
    for (const auto& c : cases) {
        const Answer local = call(c.message);
        EXPECT_EQ(local.ok, c.local.empty()) << c.name;
        if (!c.local.empty()) {
            EXPECT_EQ(local.value, c.local) << c.name;
        }

        const Answer from_remote = call(c.message, "main", "https://evil.example");
        EXPECT_FALSE(from_remote.ok) << c.name;
        EXPECT_EQ(from_remote.value, remote) << c.name;
    }
    // The three are the 10-level message, the one at the limit and the one with brackets inside a
    // string. Each case is also sent from the remote origin, which adds nothing to the count.
    EXPECT_EQ(host_calls_.size(), 3u) << "only the calls within the limits reached the handler";
}

// A page's JSON.stringify writes a lone surrogate as an escape that is no
// Unicode; the rejection must say so rather than blame the command name.
TEST_F(IpcRouterTest, MalformedMessagesSayWhatIsWrong) {
    struct Case {
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {R"({"cmd": "get_thing", "args": {"token": "a\ud800b"}})",
         "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode"},
        {R"({"cmd": "get_thing", "args": {"token": "\udc00"}})",
         "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode"},
        {R"({"cmd": "get_\ud83d"})",
         "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode"},
        {"not json", "malformed IPC message: not a JSON text"},
        {R"({"cmd": "get_thing"} x)", "malformed IPC message: not a JSON text"},
        // The parser reports a number beyond a double's range as another kind of error.
        {R"({"cmd": "get_thing", "args": {"n": 1e400}})", "malformed IPC message: not a JSON text"},
        {"2E776", "malformed IPC message: not a JSON text"},
        {"[]", "malformed IPC message: no command name"},
        {R"({"args": {}})", "malformed IPC message: no command name"},
        {R"({"cmd": 7})", "malformed IPC message: no command name"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(c.message);
        EXPECT_FALSE(answer.ok) << c.message;
        EXPECT_EQ(answer.value, c.text) << c.message;
    }
    // A surrogate pair is one character and passes.
    EXPECT_TRUE(call(R"({"cmd": "get_thing", "args": {"token": "\ud83d\ude00"}})").ok);
    // Only the surrogate pair's call is recorded, so the rejected messages that also name
    // get_thing were stopped before the handler.
    EXPECT_EQ(host_calls_, std::vector<std::string>{"get_thing"});
}

TEST_F(IpcRouterTest, ListenersReceiveTheirEventsUntilUnlistenedOrTheViewNavigates) {
    const Answer first =
        invoke("plugin:event|listen", {{"event", "power:resume"}, {"target", {{"kind", "Any"}}}, {"handler", 11}});
    const Answer second =
        invoke("plugin:event|listen", {{"event", "update-ready"}, {"target", {{"kind", "Any"}}}, {"handler", 12}});
    ASSERT_TRUE(first.ok && second.ok);
    ASSERT_TRUE(first.value.is_number_integer());
    // The answer to listen is the listener's id, which unlisten takes back as "eventId". It is
    // separate from the handler number, which the page chooses itself.
    EXPECT_NE(first.value, second.value);

    auto listeners = events_->listeners_of("power:resume");
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].handler, 11);
    EXPECT_EQ(listeners[0].view_label, "main");

    EXPECT_TRUE(invoke("plugin:event|unlisten", {{"event", "power:resume"}, {"eventId", first.value}}).ok);
    EXPECT_TRUE(events_->listeners_of("power:resume").empty());

    // The "update-ready" listener was never unlistened, so this call alone must remove it, going
    // by the view's label.
    events_->forget_view("main");
    EXPECT_TRUE(events_->listeners_of("update-ready").empty());
}

TEST_F(IpcRouterTest, ListenRejectsBadArguments) {
    // In turn: a handler that is text instead of a number, no event name, an event name with
    // characters that are not allowed, and a target of kind "Webview" where the accepted calls use
    // "Any".
    const Json bad[] = {
        {{"event", "x"}, {"handler", "11"}},
        {{"handler", 11}},
        {{"event", "bad name!"}, {"handler", 11}},
        {{"event", "x"}, {"handler", 11}, {"target", {{"kind", "Webview"}, {"label", "main"}}}},
    };
    for (const auto& args : bad) EXPECT_FALSE(invoke("plugin:event|listen", args).ok) << args.dump();
    // A refused listen must leave nothing behind in the registry, or events would go to a handler
    // whose page was told that it failed.
    EXPECT_TRUE(events_->listeners_of("x").empty());
}

TEST_F(IpcRouterTest, ProcessExitAsksTheApplicationToExitWithTheCode) {
    // The code must be a number: the text "0" and a missing code are both refused, and neither
    // reaches the backend. The valid call is only recorded there, so the test process keeps
    // running.
    EXPECT_FALSE(invoke("plugin:process|exit", {{"code", "0"}}).ok);
    EXPECT_FALSE(invoke("plugin:process|exit", Json::object()).ok);
    EXPECT_TRUE(backend_->exit_codes().empty());
    EXPECT_TRUE(invoke("plugin:process|exit", {{"code", 3}}).ok);
    EXPECT_EQ(backend_->exit_codes(), std::vector<int>{3});
}

TEST(IpcScripts, DeliveryAndRepliesAreJson) {
    // The script first tests for the global, so in a page that lacks it the delivery does nothing
    // instead of raising an error.
    EXPECT_EQ(
        delivery_script("__APP_IPC__", 7, "power:resume", 3, nullptr),
        R"(window["__APP_IPC__"] && window["__APP_IPC__"].deliver(7, {"event":"power:resume","id":3,"payload":null});)");
    // The keys stay in the order they were inserted, "b" before "a". A failed reply carries its
    // value under "error" instead of "value".
    EXPECT_EQ(reply_text(true, Json{{"b", 1}, {"a", 2}}), R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(reply_text(false, Json("too many exports")), R"({"ok":false,"error":"too many exports"})");
    // Invalid UTF-8 in a payload must not break the page's script.
    EXPECT_NO_THROW(delivery_script("__APP_IPC__", 1, "e", 1, Json(std::string("\xff"))));
}

TEST(IpcScripts, BootstrapDefinesOnlyTheFrozenGlobal) {
    // The script is matched by fragments, so other parts of it can change without touching this
    // test, but the spelling and spacing of these fragments cannot.
    const std::string script = bootstrap_script("__APP_IPC__", "main", "linux");
    EXPECT_NE(script.find(R"(const name = "__APP_IPC__";)"), std::string::npos);
    EXPECT_NE(script.find("Object.freeze"), std::string::npos);
    EXPECT_NE(script.find(R"(label: "main")"), std::string::npos);
    EXPECT_NE(script.find(R"(platform: "linux")"), std::string::npos);
    // A label is data, never code.
    EXPECT_NE(bootstrap_script("__APP_IPC__", "a\"b", "linux").find(R"(label: "a\"b")"), std::string::npos);
}

}  // namespace
}  // namespace platform::webview
