/*
 * Exercises the shared watcher state through the free functions the host calls, with no supervisor
 * task running. Each test builds its own application, puts a fake child handle straight into the
 * registered state where it needs one, calls the operation, then checks the flag, the handle, the
 * notifiers, the kill count or the captured log. Queries and rechecks tolerate an application
 * without the state, while shutdown and its flag query abort.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/testing/power_fake.hpp"
#include "stay_awake/stay_awake.hpp"
#include "testing.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using namespace testing;

// A child handle whose kill is recorded and may fail.
class FakeChild final : public platform::process::Child {
public:
    // The counter is held by reference because shutdown_watcher destroys the handle, and the tests
    // read the count afterwards.
    explicit FakeChild(std::atomic<int>& kills, bool kill_fails = false) : kills_(kills), kill_fails_(kill_fails) {}
    int pid() const override { return 4242; }
    platform::Result<void> kill() override {
        // Counted before the failure is returned, so a refused kill still counts as one attempt.
        ++kills_;
        if (kill_fails_) return platform::fail("Operation not permitted (os error 1)");
        return {};
    }

private:
    std::atomic<int>& kills_;
    bool kill_fails_;
};

std::shared_ptr<WatcherState> state_of(const platform::App& app) { return app.state<WatcherState>(); }

TEST(WatcherState, WithoutRegisteredStateRunningIsFalseAndRecheckDoesNothing) {
    const auto app = make_app();
    EXPECT_FALSE(is_watcher_running(app));
    // These two calls have no result to check; the test passes if they return without aborting.
    request_watcher_recheck(app);
    wake_watcher(app);
}

TEST(WatcherState, RunningFollowsTheChildHandle) {
    const auto app = make_app_with_state();
    std::atomic<int> kills{0};
    EXPECT_FALSE(is_watcher_running(app));
    state_of(app)->child = std::make_unique<FakeChild>(kills);
    EXPECT_TRUE(is_watcher_running(app));
    state_of(app)->child.reset();
    EXPECT_FALSE(is_watcher_running(app));
    // Dropping the handle is not a kill: only an explicit kill() raises the count.
    EXPECT_EQ(kills, 0);
}

TEST(WatcherState, RecheckAndWakeSignalWake) {
    const auto app = make_app_with_state();
    // Both waiters exist before the signals are sent, so each has a chance to receive them.
    auto wake = state_of(app)->wake.register_waiter();
    auto shutdown = state_of(app)->shutdown.register_waiter();
    request_watcher_recheck(app);
    EXPECT_TRUE(wake.try_take());
    wake_watcher(app);
    EXPECT_TRUE(wake.try_take());
    EXPECT_FALSE(shutdown.try_take());
}

TEST(WatcherState, ShutdownSetsTheFlagKillsTheChildAndSignalsOnce) {
    LogCapture log;
    const auto app = make_app_with_state();
    std::atomic<int> kills{0};
    state_of(app)->child = std::make_unique<FakeChild>(kills);
    auto shutdown = state_of(app)->shutdown.register_waiter();
    auto wake = state_of(app)->wake.register_waiter();

    EXPECT_FALSE(is_shutting_down(app));
    shutdown_watcher(app);
    EXPECT_TRUE(is_shutting_down(app));
    EXPECT_FALSE(is_watcher_running(app));
    EXPECT_EQ(kills, 1);
    EXPECT_TRUE(shutdown.try_take());
    EXPECT_FALSE(wake.try_take());
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    // A second call changes nothing further.
    shutdown_watcher(app);
    EXPECT_TRUE(is_shutting_down(app));
    // The first call moved the handle out of the state, so the second finds null and kills
    // nothing.
    EXPECT_EQ(kills, 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(WatcherState, FailedKillIsLoggedAndTheHandleDroppedAnyway) {
    LogCapture log;
    const auto app = make_app_with_state();
    std::atomic<int> kills{0};
    state_of(app)->child = std::make_unique<FakeChild>(kills, /*kill_fails=*/true);
    shutdown_watcher(app);
    EXPECT_EQ(kills, 1);
    EXPECT_FALSE(is_watcher_running(app));
    // The handle is moved into a local before kill() runs, so it is gone whatever the result, and
    // the failure only produces this warning.
    EXPECT_EQ(log.lines(), std::vector<LogLine>{warn("kill failed: Operation not permitted (os error 1)")});
}

// No power request outlives the watcher: stopping it gives back a held request
// once, and a second stop finds nothing to give back.
TEST(WatcherState, ShutdownReleasesAHeldPowerRequestOnce) {
    LogCapture log;
    const auto app = make_app_with_state();
    auto power = std::make_shared<platform::power::RecordingPowerBackend>();
    app.manage(std::make_shared<StayAwakeState>(true, power));
    std::atomic<int> kills{0};
    state_of(app)->child = std::make_unique<FakeChild>(kills);
    report_idle(app, 10);
    // Without a hold at this point, the later check for zero held requests would pass without
    // proving anything.
    ASSERT_EQ(power->counts().held(), 1);

    shutdown_watcher(app);
    shutdown_watcher(app);
    EXPECT_EQ(power->counts().held(), 0);
    EXPECT_EQ(power->counts().acquired, 1);
    EXPECT_EQ(kills, 1);
    // A single release line shows that the second shutdown released nothing.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"INFO", "stay_awake", "hold acquired"},
                                                 {"INFO", "stay_awake", "hold released (app exit)"}}));
}

TEST(WatcherStateDeathTest, ShutdownWithoutRegisteredStateIsFatal) {
    // The threadsafe style runs the death test in a freshly started copy of the test program
    // instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against stderr, where require_watcher_state prints it before
    // aborting.
    EXPECT_DEATH(shutdown_watcher(make_app()), "WatcherState is not registered");
    EXPECT_DEATH(is_shutting_down(make_app()), "WatcherState is not registered");
}

}  // namespace
}  // namespace corvane
