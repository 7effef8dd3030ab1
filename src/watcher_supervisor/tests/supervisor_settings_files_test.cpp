// The supervisor with the real settings files: in a temporary
// configuration folder, written by the real settings commands, which wake it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <sstream>

#include "settings/settings.hpp"
#include "testing.hpp"
#include "watcher_supervisor/dependencies.hpp"
#include "watcher_supervisor/settings_commands.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Points the per-user configuration folder at a temporary one.
class ConfigFolder {
public:
    // The folder member is built before this body runs, so its path exists when the variable is
    // set. Clearing BACKEND_URL keeps a value inherited from the shell out of the address the test
    // later compares.
    ConfigFolder() {
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        ::unsetenv("BACKEND_URL");
    }
    // Runs before dir_ is destroyed, so the variable stops naming the folder first.
    ~ConfigFolder() { ::unsetenv("XDG_CONFIG_HOME"); }
    const TempFolder& dir() const { return dir_; }

private:
    TempFolder dir_;
};

// Looks for a "NAME=value" line in the dump. The "=" is part of the match, so a longer name with
// the same beginning does not count. For BACKEND_URL, 11 letters, the value starts at index 12. An
// entry with an empty value gives "", which differs from "<absent>".
std::string environment_entry(const std::filesystem::path& dump, const std::string& name) {
    std::istringstream in(read_text(dump));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    }
    return "<absent>";
}

TEST(SupervisorWithSettingsFiles, StoredTokenAndConsentStartTheWatcherAndANewTokenRestartsIt) {
    LogCapture log;
    ConfigFolder config;
    const auto app = make_app_with_state();
    const auto dump = config.dir() / "env";
    ::setenv("FAKE_WATCHER_SCRIPT", ("env:" + dump.string() + ";out:@idle 3;hang").c_str(), 1);
    auto dependencies = real_watcher_dependencies();
    auto clock = std::make_shared<platform::async::ManualClock>();
    dependencies.clock = clock;
    // A promise can be fulfilled only once, and the watcher reports again after its restart, so
    // only the report that raises the counter to 1 sets it.
    std::promise<void> first_report;
    std::atomic<int> reports{0};
    dependencies.report_idle = [&](const platform::App&, double) {
        if (++reports == 1) first_report.set_value();
    };

    // The supervisor borrows the application and the dependencies by reference, so both are
    // declared before the task. Waiting for each log line before running the next command proves
    // that the supervisor was really held up by that one missing setting.
    auto task = std::async(std::launch::async, [&] { run_supervisor(app, dependencies); });
    ASSERT_TRUE(log.wait_for(info("monitoring not consented to; sidecar will not start")));
    ASSERT_TRUE(set_monitoring_enabled(app, true).ok());
    ASSERT_TRUE(log.wait_for(info("no credentials yet; waiting for login")));
    ASSERT_TRUE(set_watcher_refresh_token(app, "first-token").ok());
    ASSERT_EQ(first_report.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_EQ(environment_entry(dump, "WATCHER_REFRESH_TOKEN"), "first-token");
    EXPECT_EQ(environment_entry(dump, "BACKEND_URL"), read_api_config(app).base_url);
    EXPECT_EQ(environment_entry(dump, host_pid_variable), std::to_string(::getpid()));

    // Storing a new token ends the running watcher; the next one, after the
    // back-off, gets the new token.
    std::filesystem::remove(dump);
    // The dump was removed just before this, so an entry read later cannot be left over from the
    // first run.
    ASSERT_TRUE(set_watcher_refresh_token(app, "second-token").ok());
    const auto deadline = clock->wait_for_timer();
    ASSERT_TRUE(deadline);
    // The manual clock has not moved, so the first run counts as 0 s long and the back-off is at
    // its first step.
    EXPECT_EQ(*deadline - clock->now(), 1s);
    EXPECT_FALSE(is_watcher_running(app));
    clock->advance_to(*deadline);
    // The idle line comes after the environment dump is complete.
    ASSERT_TRUE(wait_until([&] { return reports >= 2; }, patience));
    // Exactly two starts: one for the first token, one after the back-off.
    ASSERT_EQ(log.count(info("sidecar started")), 2u);
    EXPECT_EQ(environment_entry(dump, "WATCHER_REFRESH_TOKEN"), "second-token");

    shutdown_watcher(app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(is_watcher_running(app));
    // One restart for the new token; the shutdown that followed must not be logged as another.
    EXPECT_EQ(log.count(info("restart requested; killing child")), 1u);
    // The raw lines are searched, not the parsed ones, so a token in any part of a line would be
    // found.
    for (const auto& line : log.raw_lines()) {
        EXPECT_EQ(line.find("first-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("second-token"), std::string::npos) << line;
    }
    ::unsetenv("FAKE_WATCHER_SCRIPT");
}

// A token written by the real command while the supervisor reads the real
// files, with no choreography: the supervisor must start the watcher every time.
TEST(SupervisorWithSettingsFiles, TokenStoredWhileTheSupervisorReadsTheFilesIsNeverMissed) {
    ConfigFolder config;
    // All rounds share one configuration folder, but each has its own application and supervisor.
    for (int round = 0; round < 200; ++round) {
        const auto app = make_app_with_state();
        ASSERT_TRUE(set_monitoring_enabled(app, true).ok());
        // The previous round left its token in the folder. Without this the supervisor could start
        // a run before the new token is written, and the round would prove nothing.
        ASSERT_TRUE(clear_watcher_refresh_token(app).ok());
        auto dependencies = real_watcher_dependencies();
        dependencies.clock = std::make_shared<platform::async::ManualClock>();
        std::promise<void> started;
        // A wake that arrives after the token was already read can cut the back-off short and
        // cause a second run, and a second set_value would throw.
        std::once_flag first_run;
        dependencies.run_sidecar_once = [&](const platform::App&, const WatcherDependencies&,
                                            platform::async::Notifier::Registration&) {
            std::call_once(first_run, [&] { started.set_value(); });
            return platform::Result<void>();
        };
        dependencies.report_sidecar_stopped = [](const platform::App&) {};
        auto task = std::async(std::launch::async, [&] { run_supervisor(app, dependencies); });
        // Gives 0 to 12 yields, so the write falls at different points of the supervisor's start;
        // round 27 yields once.
        for (int i = 0; i < round % 13; ++i) std::this_thread::yield();
        ASSERT_TRUE(set_watcher_refresh_token(app, "token-" + std::to_string(round)).ok());
        ASSERT_EQ(started.get_future().wait_for(patience), std::future_status::ready)
            << "round " << round << ": the stored token was missed";
        // The task uses this round's locals by reference, so it must end before they go out of
        // scope.
        shutdown_watcher(app);
        task.wait();
    }
}

}  // namespace
}  // namespace corvane
