// The supervisor loop on a manual clock, with the watcher run replaced by a
// stand-in whose length and outcome each test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "testing.hpp"
#include "watcher_supervisor/dependencies.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using platform::async::ManualClock;
using platform::async::Notifier;

// How one stand-in run behaves.
struct StandInRun {
    std::chrono::seconds length{5};  // clock time the run takes
    bool fails = false;              // the watcher cannot be started
    bool until_ended = false;        // runs until a wake or a kill ends it
};

// Runs the real loop on its own thread against replaced settings and a replaced run. A test sets
// the script, token and hook before start(), as it writes them without the lock; consent is atomic
// and may change later. The supervisor's thread and the test then meet through the mutex, the
// manual clock and the wakes.
class Supervisor {
public:
    Supervisor() : app(make_app_with_state()), clock(std::make_shared<ManualClock>()) {
        dependencies.clock = clock;
        dependencies.read_monitoring_enabled = [this](const platform::App&) {
            ++settings_reads;
            return consent.load();
        };
        dependencies.read_refresh_token = [this](const platform::App&) {
            std::lock_guard lock(mutex);
            // The value is copied before the hook runs, so a hook that changes the token still
            // leaves this read with the old one. The hook runs with the mutex held and must not
            // call store_token, runs or stopped, which would lock it again.
            const std::string value = token;
            if (on_token_read) on_token_read();
            return value;
        };
        dependencies.report_sidecar_stopped = [this](const platform::App&) {
            std::lock_guard lock(mutex);
            ++stopped_reports;
        };
        dependencies.run_sidecar_once = [this](const platform::App& app, const WatcherDependencies&,
                                               Notifier::Registration& wake) { return run_once(app, wake); };
    }

    // The loop does not end by itself, so it is told to shut down before the wait; otherwise the
    // wait would block for good. A test that never called start() has no valid task and skips
    // this.
    ~Supervisor() {
        if (task.valid()) {
            shutdown_watcher(app);
            task.wait();
        }
    }

    void start() {
        task = std::async(std::launch::async, [this] { run_supervisor(app, dependencies); });
    }

    // Whether the task has ended (waited for with the shared patience).
    bool ended() { return task.wait_for(patience) == std::future_status::ready; }

    // The token is in place before the wake goes out. In the other order the supervisor could
    // wake, read the old value and go back to waiting. The lock is released before the wake.
    void store_token(const std::string& value) {
        {
            std::lock_guard lock(mutex);
            token = value;
        }
        wake_watcher(app);
    }

    // Blocks until `count` runs have started.
    bool wait_for_runs(int count) {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so runs that have already started count. False
        // means that patience ran out.
        return run_started.wait_for(lock, patience, [&] { return runs_started >= count; });
    }

    int runs() {
        std::lock_guard lock(mutex);
        return runs_started;
    }

    int stopped() {
        std::lock_guard lock(mutex);
        return stopped_reports;
    }

    // Waits for the back-off timer, checks its length, lets it expire.
    void expect_backoff(std::chrono::seconds expected) {
        const auto deadline = clock->wait_for_timer();
        ASSERT_TRUE(deadline) << "no back-off wait began";
        EXPECT_EQ(*deadline - clock->now(), expected);
        clock->advance_to(*deadline);
    }

    platform::App app;
    std::shared_ptr<ManualClock> clock;
    WatcherDependencies dependencies;
    std::atomic<bool> consent{true};
    std::atomic<int> settings_reads{0};
    std::mutex mutex;
    // Filled in by default, as consent is, so a test that changes neither gets a run at once.
    std::string token = "refresh-token";
    std::function<void()> on_token_read;  // called under `mutex` during each read, after the value is taken
    std::deque<StandInRun> script;        // the runs to come; then the default StandInRun
    std::condition_variable run_started;
    int runs_started = 0;
    // Clock time at the start of each run, taken before the run's length is added.
    std::vector<ManualClock::time_point> run_starts;
    int stopped_reports = 0;
    std::future<void> task;

private:
    // Takes the next scripted run, or a default one of 5 s when the script is empty, and plays it
    // on the supervisor's thread. The supervisor sees its length through the clock and its outcome
    // through the result.
    platform::Result<void> run_once(const platform::App& app, Notifier::Registration& wake) {
        StandInRun run;
        {
            std::lock_guard lock(mutex);
            if (!script.empty()) {
                run = script.front();
                script.pop_front();
            }
            // Counted before the outcome is decided, so failed starts are included in runs().
            ++runs_started;
            run_starts.push_back(clock->now());
        }
        run_started.notify_all();
        // Returns before the clock is advanced, so a failed start takes no clock time whatever its
        // length says.
        if (run.fails) return platform::fail("companion program not found: /opt/corvane/watcher");
        if (run.until_ended) {
            auto killed = std::make_shared<Notifier>();
            // Registered before the child is published, so a kill that comes straight after
            // publication already has a waiter.
            auto kill_registration = killed->register_waiter();
            auto state = app.state<WatcherState>();
            {
                std::lock_guard lock(state->child_mutex);
                // Puts a child where the real run would have one, so that a shutdown has something
                // to kill.
                state->child = std::make_unique<StandInChild>(killed);
            }
            if (platform::async::wait_first({&wake, &kill_registration}, platform::async::Fairness::InOrder) == 0) {
                std::lock_guard lock(state->child_mutex);
                state->child.reset();
            }
        }
        // The length is added once the run is over, even for one ended from outside. A 70 s run
        // thus needs no real waiting: the test wakes it and the clock then jumps by 70 s.
        clock->advance(run.length);
        return {};
    }
};

// Keeps each warning whatever its text, so comparing the result with a full list also rules out
// unexpected warnings.
std::vector<LogLine> backoff_warnings(const std::vector<LogLine>& lines) {
    std::vector<LogLine> warnings;
    for (const auto& line : lines) {
        if (line.level == "WARN") warnings.push_back(line);
    }
    return warnings;
}

TEST(Supervisor, ShortRunsBackOffOneTwoFourUpToSixty) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.start();
    std::vector<LogLine> expected;
    // Each 5 s run is short, so the wait doubles from 1 to 32; the next step would be 64 and is
    // cut to 60, where it stays.
    for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
        supervisor.expect_backoff(std::chrono::seconds(seconds));
        expected.push_back(warn("restarting after backoff " + std::to_string(seconds) + "s"));
    }
    // A back-off warning is written after its wait expires. The tenth run shows that the ninth
    // warning is already in the log.
    ASSERT_TRUE(supervisor.wait_for_runs(10));
    EXPECT_EQ(backoff_warnings(log.lines()), expected);
    EXPECT_EQ(log.count(info("supervisor exiting (app shutdown)")), 0u);
}

TEST(Supervisor, FailedStartsLogTheErrorAndBackOffAlike) {
    LogCapture log;
    Supervisor supervisor;
    // Four failures, then the script is empty and the fifth run is a normal one. That is why five
    // runs give only four error lines.
    supervisor.script.assign(4, StandInRun{.length = 0s, .fails = true});
    supervisor.start();
    for (const int seconds : {1, 2, 4, 8}) supervisor.expect_backoff(std::chrono::seconds(seconds));
    ASSERT_TRUE(supervisor.wait_for_runs(5));
    EXPECT_EQ(log.count(error("failed to spawn sidecar: companion program not found: /opt/corvane/watcher")), 4u);
}

TEST(Supervisor, RunOfSixtySecondsOrMoreResetsTheBackOff) {
    Supervisor supervisor;
    // The first four runs bring the wait to 8 s, so without the reset the 90 s run would be
    // followed by 16 s. The last three runs try both sides of the limit: 60 s resets and 59 s does
    // not.
    supervisor.script = {StandInRun{5s},  StandInRun{5s}, StandInRun{5s},  StandInRun{5s},
                         StandInRun{90s}, StandInRun{5s}, StandInRun{60s}, StandInRun{59s}};
    supervisor.start();
    for (const int seconds : {1, 2, 4, 8}) supervisor.expect_backoff(std::chrono::seconds(seconds));
    supervisor.expect_backoff(1s);  // after the 90-second run
    supervisor.expect_backoff(2s);
    supervisor.expect_backoff(1s);  // after exactly 60 seconds
    supervisor.expect_backoff(2s);  // 59 seconds is short
}

TEST(Supervisor, ReportsEveryEndOfRunBeforeBackingOff) {
    Supervisor supervisor;
    supervisor.script = {StandInRun{5s}, StandInRun{.fails = true}, StandInRun{5s}};
    supervisor.start();
    for (int run = 1; run <= 3; ++run) {
        // A pending timer means that the supervisor has finished with the run and is standing
        // still, so the count can be compared exactly. The second run is a failed start and must
        // be reported too.
        const auto deadline = supervisor.clock->wait_for_timer();
        ASSERT_TRUE(deadline);
        EXPECT_EQ(supervisor.stopped(), run);
        supervisor.clock->advance_to(*deadline);
    }
}

TEST(Supervisor, WakeDuringBackOffStartsAtOnceAndResetsTheBackOff) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.start();
    for (const int seconds : {1, 2, 4}) supervisor.expect_backoff(std::chrono::seconds(seconds));
    ASSERT_TRUE(supervisor.clock->wait_for_timer());  // backing off 8 s
    ASSERT_TRUE(supervisor.wait_for_runs(4));
    // Taken with the back-off timer pending. Nothing moves the clock until the next run has
    // recorded its start, so an equal start time proves that none of the 8 s was waited for.
    const auto before_wake = supervisor.clock->now();
    request_watcher_recheck(supervisor.app);
    ASSERT_TRUE(supervisor.wait_for_runs(5));
    {
        std::lock_guard lock(supervisor.mutex);
        EXPECT_EQ(supervisor.run_starts.back(), before_wake) << "the wake must start the watcher without waiting";
    }
    // Without the reset the wait here would have gone on doubling.
    supervisor.expect_backoff(1s);
    // The warning belongs to a wait that ran to its end, and the 8 s wait was cut short.
    EXPECT_EQ(log.count(warn("restarting after backoff 8s")), 0u);
}

TEST(Supervisor, WakeThatEndsARunKeepsTheBackOffUnlessTheRunWasLong) {
    Supervisor supervisor;
    // The third run is ended by a wake after 5 s, so the wait goes on from 2 to 4. The fourth is
    // ended the same way after 70 s, which counts as long, so the wait returns to 1.
    supervisor.script = {StandInRun{5s}, StandInRun{5s}, StandInRun{.length = 5s, .until_ended = true},
                         StandInRun{.length = 70s, .until_ended = true}};
    supervisor.start();
    supervisor.expect_backoff(1s);
    supervisor.expect_backoff(2s);
    ASSERT_TRUE(supervisor.wait_for_runs(3));
    // No timer may be pending while a run is still going on.
    ASSERT_TRUE(supervisor.clock->wait_for_timer(0ms) == std::nullopt);
    request_watcher_recheck(supervisor.app);  // ends the running stand-in after 5 s
    supervisor.expect_backoff(4s);
    ASSERT_TRUE(supervisor.wait_for_runs(4));
    request_watcher_recheck(supervisor.app);  // ends it after 70 s
    supervisor.expect_backoff(1s);
}

TEST(Supervisor, WithoutConsentWaitsForAWakeAndLogsTheReasonEachTime) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.consent = false;
    supervisor.start();
    const auto reason = info("monitoring not consented to; sidecar will not start");
    ASSERT_TRUE(log.wait_for(reason));
    EXPECT_FALSE(supervisor.clock->wait_for_timer(0ms)) << "no timer while waiting for consent";

    request_watcher_recheck(supervisor.app);
    // A second copy of the line shows that the wake made the supervisor check consent again and go
    // back to waiting. Waiting for the line alone would be satisfied by the first copy.
    ASSERT_TRUE(log.wait_until([&](const auto& lines) { return std::count(lines.begin(), lines.end(), reason) == 2; }));
    EXPECT_EQ(supervisor.runs(), 0);

    // Consent given: the watcher starts at once, with no back-off wait.
    supervisor.consent = true;
    request_watcher_recheck(supervisor.app);
    ASSERT_TRUE(supervisor.wait_for_runs(1));
    EXPECT_EQ(log.count(info("no credentials yet; waiting for login")), 0u);
    // No warning at all means that the first start did not follow a back-off.
    EXPECT_EQ(backoff_warnings(log.lines()), std::vector<LogLine>{});
}

TEST(Supervisor, ConsentWithoutTokenWaitsForLogin) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.token.clear();
    supervisor.start();
    ASSERT_TRUE(log.wait_for(info("no credentials yet; waiting for login")));
    // Stores the token and then wakes the supervisor, as a login would.
    supervisor.store_token("fresh-token");
    ASSERT_TRUE(supervisor.wait_for_runs(1));
    EXPECT_EQ(log.count(info("monitoring not consented to; sidecar will not start")), 0u);
}

TEST(Supervisor, WithNeitherOnlyTheConsentReasonIsLoggedAndTheTokenNotRead) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.consent = false;
    supervisor.token.clear();
    int token_reads = 0;
    // A plain int is enough: it is raised on the supervisor's thread and read only after that
    // thread's task has ended.
    supervisor.on_token_read = [&] { ++token_reads; };
    supervisor.start();
    ASSERT_TRUE(log.wait_for(info("monitoring not consented to; sidecar will not start")));
    ASSERT_TRUE(supervisor.clock->wait_for_timer(0ms) == std::nullopt);
    shutdown_watcher(supervisor.app);
    ASSERT_TRUE(supervisor.ended());
    // Comparing the whole log shows that the missing token was not mentioned and that the shutdown
    // added no line.
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("monitoring not consented to; sidecar will not start")});
    EXPECT_EQ(token_reads, 0);
}

// Shutdown in each state: only a flag found at the top of a step is logged.
TEST(Supervisor, ShutdownBeforeTheFirstStepIsLogged) {
    LogCapture log;
    Supervisor supervisor;
    // Sent before the loop exists, so the request has to be remembered in the application's state
    // and found by the first step.
    shutdown_watcher(supervisor.app);
    supervisor.start();
    ASSERT_TRUE(supervisor.ended());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("supervisor exiting (app shutdown)")});
    EXPECT_EQ(supervisor.runs(), 0);
}

TEST(Supervisor, ShutdownWhileWaitingForAPreconditionEndsWithoutALog) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.consent = false;
    supervisor.start();
    ASSERT_TRUE(log.wait_for(info("monitoring not consented to; sidecar will not start")));
    // The supervisor is inside its wait here, so the shutdown ends the loop from there without
    // another step.
    shutdown_watcher(supervisor.app);
    ASSERT_TRUE(supervisor.ended());
    EXPECT_EQ(log.count(info("supervisor exiting (app shutdown)")), 0u);
}

TEST(Supervisor, ShutdownWhileBackingOffEndsWithoutALog) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.start();
    // The pending timer places the shutdown inside the back-off. The clock is never advanced past
    // it, so a second run could only come from a wrongly handled wake.
    ASSERT_TRUE(supervisor.clock->wait_for_timer());
    shutdown_watcher(supervisor.app);
    ASSERT_TRUE(supervisor.ended());
    EXPECT_EQ(log.count(info("supervisor exiting (app shutdown)")), 0u);
    EXPECT_EQ(supervisor.runs(), 1);
}

TEST(Supervisor, ShutdownDuringARunKillsItAndEndsWithoutALog) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.script = {StandInRun{.until_ended = true}};
    supervisor.start();
    // A run is counted before its child is published, so this alone is not enough. The loop below
    // waits for the child as well, so that the shutdown meets a running watcher.
    ASSERT_TRUE(supervisor.wait_for_runs(1));
    while (!is_watcher_running(supervisor.app)) std::this_thread::yield();
    shutdown_watcher(supervisor.app);
    ASSERT_TRUE(supervisor.ended());
    EXPECT_FALSE(is_watcher_running(supervisor.app));
    // A killed run is reported as stopped like one that ends by itself.
    EXPECT_EQ(supervisor.stopped(), 1);
    EXPECT_EQ(supervisor.runs(), 1);
    EXPECT_EQ(log.count(info("supervisor exiting (app shutdown)")), 0u);
}

TEST(Supervisor, ShutdownWhileReadingTheSettingsEndsAtTheNextWait) {
    LogCapture log;
    Supervisor supervisor;
    supervisor.token.clear();
    // The hook runs inside the read, after the step has passed its shutdown check. The read still
    // returns an empty token, so the missing login is logged and the wait that follows must end at
    // once.
    supervisor.on_token_read = [&] { shutdown_watcher(supervisor.app); };
    supervisor.start();
    ASSERT_TRUE(supervisor.ended());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("no credentials yet; waiting for login")});
}

// The token is stored (and wake sent) while the supervisor is inside its read
// of the token and has already read the old, empty value.
TEST(Supervisor, TokenStoredDuringTheSettingsReadIsNotMissed) {
    Supervisor supervisor;
    supervisor.token.clear();
    bool stored = false;
    supervisor.on_token_read = [&] {
        // The wake causes another read, which calls the hook again; only the first call may store
        // and wake.
        if (stored) return;
        stored = true;
        // The writer replaces the file and, once written, wakes the supervisor
        // from its own thread; this read has already taken the old, empty value.
        supervisor.token = "stored-during-read";
        // Joined inside the hook, so the wake is complete before the read returns its old value.
        // The supervisor then starts waiting for a wake that has already been sent, and must still
        // notice it. The token is set directly because the mutex is already held here.
        std::thread writer([&] { wake_watcher(supervisor.app); });
        writer.join();
    };
    supervisor.start();
    EXPECT_TRUE(supervisor.wait_for_runs(1)) << "the wake sent during the read was lost";
}

// The same race with real threads and no choreography, many times over.
TEST(Supervisor, TokenStoredWhileSettingsAreReadIsNeverMissedUnderLoad) {
    // A fixed seed repeats the same delays on each run with the same standard library.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        // Built anew in each round; its destructor ends the loop before the next round begins.
        Supervisor supervisor;
        supervisor.token.clear();
        supervisor.start();
        // From 0 to 40 yields, both included, so the token may arrive before, during or after the
        // supervisor's first read.
        const int yields = std::uniform_int_distribution<int>(0, 40)(random);
        for (int i = 0; i < yields; ++i) std::this_thread::yield();
        supervisor.store_token("token-" + std::to_string(round));
        ASSERT_TRUE(supervisor.wait_for_runs(1)) << "round " << round << ": the stored token was missed";
    }
}

}  // namespace
}  // namespace corvane
