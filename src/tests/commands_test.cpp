/*
 * Checks how host commands are recognised, decoded, run and answered, with fake bodies in place of
 * the real ones. The fixture fills a table of bodies that log their name and arguments, then
 * passes a request and that table to the dispatcher. A shared answer object receives the reply and
 * blocks the test until it arrives, since a body may run on another thread. Tests then compare the
 * reply with the log, so an empty log proves that a refused request never got as far as a body.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/recording_app.hpp"

namespace corvane {
namespace {

// One answer, possibly from a task thread.
struct Answer {
    // Guards the three result fields while a reply may still arrive. Once wait() has returned
    // true, the tests read them without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool ok = false;
    platform::Json value;

    // The returned callback holds a bare pointer to this object, so the Answer has to outlive it.
    // All three fields are set under one lock, so a waiter that sees `answered` also sees the
    // matching `ok` and `value`.
    platform::Request::Responder responder() {
        return [this](bool success, const platform::Json& reply) {
            std::lock_guard lock(mutex);
            answered = true;
            ok = success;
            value = reply;
            changed.notify_all();
        };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a reply given during the dispatch call
        // itself is not missed, and spurious wake-ups are ignored. Returns false if the patience
        // limit passes with no reply.
        return changed.wait_for(lock, platform::testing::patience, [this] { return answered; });
    }
};

// Fakes that record which body ran with which arguments.
class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() {
        bodies_.get_api_config = [this](const platform::App&) {
            // The comma operator logs the call first and then yields the right-hand value as the
            // result. The one-line fakes below use the same form.
            return record("get_api_config"), ApiConfig{"https://api.example", ""};
        };
        bodies_.set_watcher_refresh_token = [this](const platform::App&, const std::string& token) {
            record("set_watcher_refresh_token " + token);
            return platform::Result<void>();
        };
        bodies_.clear_watcher_refresh_token = [this](const platform::App&) {
            record("clear_watcher_refresh_token");
            return platform::Result<void>();
        };
        bodies_.set_monitoring_enabled = [this](const platform::App&, bool enabled) {
            record(std::string("set_monitoring_enabled ") + (enabled ? "true" : "false"));
            return platform::Result<void>();
        };
        bodies_.get_monitoring_enabled = [this](const platform::App&) {
            return record("get_monitoring_enabled"), true;
        };
        bodies_.get_watcher_running = [this](const platform::App&) { return record("get_watcher_running"), false; };
        bodies_.save_export = [this](const platform::App&, const std::string& name, const std::string& contents) {
            record("save_export " + name + " " + contents);
            // The name "full" selects the failure path; other names succeed with a path built from
            // the name, so "a.json" gives "/home/u/Downloads/a.json".
            if (name == "full")
                return platform::Result<std::string>(
                    platform::fail("too many exports with this name in the Downloads folder"));
            return platform::Result<std::string>("/home/u/Downloads/" + name);
        };
        bodies_.get_stay_awake_enabled = [this](const platform::App&) {
            return record("get_stay_awake_enabled"), true;
        };
        bodies_.set_stay_awake_enabled = [this](const platform::App&, bool enabled) {
            record(std::string("set_stay_awake_enabled ") + (enabled ? "true" : "false"));
            return platform::Result<void>();
        };
        bodies_.stay_awake_supported = [this] { return record("stay_awake_supported"), true; };
        bodies_.window_names_allowed = [this](const platform::App&) { return record("window_names_allowed"), true; };
        bodies_.close_window_names_helper = [this](const platform::App&) { record("close_window_names_helper"); };
        // This fake fails on every call, which lets a test check how an error from a body with no
        // arguments is delivered.
        bodies_.ask_for_window_names = [this](const platform::App&) {
            record("ask_for_window_names");
            return platform::Result<void>(platform::fail("not available on this platform"));
        };
        bodies_.check_for_update = [this](const platform::App&) {
            record("check_for_update");
            return platform::Json{{"channel", "stable"}, {"ready", nullptr}, {"required", false}};
        };
        bodies_.apply_update = [this](const platform::App&) {
            record("apply_update");
            return platform::Result<void>();
        };
    }

    // Locked because bodies can be called from a task thread while the test thread owns the
    // fixture.
    void record(const std::string& call) {
        std::lock_guard lock(calls_mutex_);
        calls_.push_back(call);
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::string> calls() {
        std::lock_guard lock(calls_mutex_);
        return calls_;
    }

    // Dispatches and waits for the answer; `handled` is what the dispatcher said.
    std::pair<bool, std::shared_ptr<Answer>> dispatch(const std::string& command,
                                                      platform::Json args = platform::Json::object()) {
        // Shared ownership lets the caller keep the answer after this function returns.
        auto answer = std::make_shared<Answer>();
        const platform::Request request(command, std::move(args), app_, "main", "corvane://localhost",
                                        answer->responder());
        const bool handled = dispatch_command_with(bodies_, request);
        // Waiting for a name that was not handled would only run into the time limit, because
        // nothing replies to it here.
        if (handled) {
            // A timeout is reported here because `value` would still be null, which looks the same
            // as the null reply of commands that return nothing. The check is not fatal, so the
            // caller's own checks still run.
            EXPECT_TRUE(answer->wait()) << command << " was never answered";
        }
        return {handled, answer};
    }

    platform::App app_{{"Corvane", "2.4.1", "com.example"}, std::make_shared<platform::testing::RecordingBackend>()};
    // Tests may replace single entries before dispatching; GoogleTest builds a new fixture for
    // each test, so neither a replacement nor the log carries over.
    CommandBodies bodies_;
    std::mutex calls_mutex_;
    std::vector<std::string> calls_;
};

TEST_F(CommandsTest, NamesAreComparedByteForByte) {
    // Near misses of real names: changed case, a trailing space, hyphens for underscores, the
    // empty name, and "apply_updates", one letter longer than a real command.
    for (const char* name :
         {"Get_Api_Config", "GET_API_CONFIG", "get_api_config ", "get-api-config", "", "apply_updates"}) {
        const auto [handled, answer] = dispatch(name);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answer->answered) << "the framework answers names that are not handled";
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(CommandsTest, ArgumentsAreDecodedStrictlyBeforeAnyBodyRuns) {
    using platform::Json;
    struct Case {
        const char* command;
        Json args;
        // The argument the error text has to name, which for a missing or misspelt key is the
        // expected spelling and not the one sent.
        const char* key;
    };
    // Covers wrong types without coercion (the string "true" and the number 1 are not booleans),
    // explicit null, absent keys, and keys that differ in case or style. With two arguments,
    // either one missing is enough to refuse the call.
    const Case rejected[] = {
        {"set_monitoring_enabled", {{"enabled", "true"}}, "enabled"},
        {"set_monitoring_enabled", {{"enabled", 1}}, "enabled"},
        {"set_monitoring_enabled", {{"enabled", nullptr}}, "enabled"},
        {"set_monitoring_enabled", Json::object(), "enabled"},
        {"set_monitoring_enabled", {{"Enabled", true}}, "enabled"},
        {"set_stay_awake_enabled", {{"enabled", "false"}}, "enabled"},
        {"set_watcher_refresh_token", {{"token", 42}}, "token"},
        {"set_watcher_refresh_token", {{"token", nullptr}}, "token"},
        {"set_watcher_refresh_token", {{"token", Json::array({"t"})}}, "token"},
        {"save_export", {{"fileName", "a.json"}}, "contents"},
        {"save_export", {{"contents", "{}"}}, "fileName"},
        {"save_export", {{"file_name", "a.json"}, {"contents", "{}"}}, "fileName"},
    };
    for (const auto& c : rejected) {
        const auto [handled, answer] = dispatch(c.command, c.args);
        // Fatal, because without a handled request there is no error text to read below.
        ASSERT_TRUE(handled) << c.command;
        EXPECT_FALSE(answer->ok) << c.command << " " << c.args.dump();
        // Throws if the reply is not a JSON string, so this also requires errors to be plain text.
        const std::string text = answer->value.get<std::string>();
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    }
    EXPECT_TRUE(calls().empty()) << "no body ran";
}

TEST_F(CommandsTest, ExtraMembersAreIgnoredAndValuesReachTheBody) {
    using platform::Json;
    EXPECT_TRUE(dispatch("set_monitoring_enabled", {{"enabled", false}, {"other", "x"}}).second->ok);
    // The extra "filename" differs from "fileName" only in case. The reply ends in a.json, which
    // shows that the lookalike neither replaces nor disturbs the real argument.
    const auto saved =
        dispatch("save_export", {{"fileName", "a.json"}, {"contents", "{}"}, {"filename", "b.json"}}).second;
    EXPECT_EQ(saved->value, "/home/u/Downloads/a.json");
    EXPECT_TRUE(dispatch("set_watcher_refresh_token", {{"token", "secret"}}).second->ok);
    // The order is predictable because each dispatch waits for its answer before the next one
    // starts.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_monitoring_enabled false", "save_export a.json {}",
                                                 "set_watcher_refresh_token secret"}));
}

TEST_F(CommandsTest, AnswersAreEncodedAsTheTableSays) {
    using platform::Json;
    const auto config = dispatch("get_api_config").second;
    // Comparing the dumped text also fixes the member order: sorted keys would put "api_key"
    // before "base_url".
    EXPECT_EQ(config->value.dump(), R"({"base_url":"https://api.example","api_key":""})");
    EXPECT_EQ(dispatch("stay_awake_supported", {{"anything", 1}}).second->value, true);
    EXPECT_EQ(dispatch("get_monitoring_enabled").second->value, true);
    EXPECT_EQ(dispatch("get_watcher_running").second->value, false);
    EXPECT_EQ(dispatch("get_stay_awake_enabled").second->value, true);
    EXPECT_EQ(dispatch("window_names_allowed").second->value, true);
    // A body that returns void and one that returns an empty success both produce a null reply.
    EXPECT_EQ(dispatch("close_window_names_helper").second->value, nullptr);
    EXPECT_EQ(dispatch("clear_watcher_refresh_token").second->value, nullptr);
    EXPECT_EQ(dispatch("apply_update").second->value, nullptr);
    EXPECT_EQ(dispatch("check_for_update").second->value["channel"], "stable");

    const auto full = dispatch("save_export", {{"fileName", "full"}, {"contents", ""}}).second;
    EXPECT_FALSE(full->ok);
    EXPECT_EQ(full->value, "too many exports with this name in the Downloads folder");
    // Asked twice to show that a refusal is repeated in full and does not change the next answer.
    for (int i = 0; i < 2; ++i) {
        const auto refused = dispatch("ask_for_window_names").second;
        EXPECT_FALSE(refused->ok);
        EXPECT_EQ(refused->value, "not available on this platform");
    }
}

TEST_F(CommandsTest, TaskCommandsAnswerFromAnotherThread) {
    const auto main_thread = std::this_thread::get_id();
    std::thread::id body_thread;
    // Captures locals by reference, which works because dispatch() blocks until the reply is in.
    // This replacement does not write to the log.
    bodies_.check_for_update = [&](const platform::App&) {
        body_thread = std::this_thread::get_id();
        return platform::Json::object();
    };
    // The reply passes through the answer's mutex after the body has run, so the write to
    // `body_thread` is visible to the check below.
    EXPECT_TRUE(dispatch("check_for_update").second->ok);
    EXPECT_NE(body_thread, main_thread);
}

TEST(HostCommands, ApiConfigReplyBeginsWithTheAddress) {
    // Tests the encoder directly, without a dispatch, so a change of member order can be traced to
    // it.
    EXPECT_EQ(api_config_json({"https://a", "k"}).begin().key(), "base_url");
}

}  // namespace
}  // namespace corvane
