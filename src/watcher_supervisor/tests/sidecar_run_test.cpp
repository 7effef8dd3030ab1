// One watcher run, against the scripted fake watcher (built as "watcher" beside
// this test program, where the host looks for it) and against scripted events.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "platform/testing/power_fake.hpp"
#include "stay_awake/stay_awake.hpp"
#include "testing.hpp"
#include "watcher_supervisor/dependencies.hpp"
#include "watcher_supervisor/sidecar_run.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace process = platform::process;
using platform::async::Notifier;

// Distinctive enough that finding it in a log line can only mean the token leaked.
constexpr const char* token = "secret-refresh-token-7f3a";

// Polls /proc until the process is gone (it is reaped by its exit waiter).
bool gone_soon(int pid) {
    return wait_until([&] { return !process_exists(pid); }, patience);
}

// The file may not exist yet, or still be empty, when the test gets here, so this polls until it
// has text. It gives -1 when none comes in time, which callers that signal or look up the process
// should rule out first.
int read_pid(const std::filesystem::path& file) {
    std::string text;
    wait_until([&] { return !(text = read_text(file)).empty(); }, patience);
    return text.empty() ? -1 : std::stoi(text);
}

// std::getline drops the line break and yields no extra empty line after a final one, so back() is
// the last real line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The real child-process facility, with the fake watcher's script added.
class WatcherRun {
public:
    // The hooks below capture `this`, so a WatcherRun must stay where it was built and outlive
    // each thread that runs it.
    WatcherRun() : app(make_app_with_state()) {
        // Starts from the real set and replaces only what a test must control. run_sidecar_once
        // stays the real one, so run_supervisor drives the same code as run().
        dependencies = real_watcher_dependencies();
        // Time stands still until a test advances it, so a back-off ends when the test says so and
        // takes no real waiting.
        dependencies.clock = clock;
        dependencies.read_monitoring_enabled = [](const platform::App&) { return true; };
        dependencies.read_refresh_token = [this](const platform::App&) {
            std::lock_guard lock(mutex);
            return refresh_token;
        };
        dependencies.read_backend_url = [](const platform::App&) { return std::string("http://127.0.0.1:9/api"); };
        dependencies.spawn_sidecar = [this](std::string_view name, const process::Environment& environment) {
            process::Environment with_script = environment;
            // Goes in at the front so that the variables added by the run stay last, where the
            // environment test looks for them.
            with_script.insert(with_script.begin(), {"FAKE_WATCHER_SCRIPT", script});
            auto spawned = process::spawn_sidecar(name, with_script);
            // Runs after the process has started but before the run has received it, which lets a
            // test act inside that gap.
            if (spawned && after_spawn) after_spawn(**&spawned);
            return spawned;
        };
        dependencies.report_idle = [this](const platform::App&, double seconds) {
            std::lock_guard lock(mutex);
            idle_reports.push_back(seconds);
            changed.notify_all();
        };
        dependencies.report_sidecar_stopped = [this](const platform::App&) {
            std::lock_guard lock(mutex);
            ++stopped_reports;
        };
        // Stands in for the registration the supervisor would hold, for tests that call run()
        // directly. run_supervisor makes its own and does not use this one.
        wake = std::make_unique<Notifier::Registration>(state().wake.register_waiter());
    }

    WatcherState& state() { return *app.state<WatcherState>(); }

    platform::Result<void> run() { return run_sidecar_once(app, dependencies, *wake); }

    // The destructor of a future from std::async waits for its thread. Declared after the
    // WatcherRun, it is destroyed first, so the thread never outlives the object it uses.
    std::future<platform::Result<void>> run_in_background() {
        return std::async(std::launch::async, [this] { return run(); });
    }

    // The count is checked under the lock before any waiting, so reports that came earlier are not
    // missed. False means that `patience` ran out.
    bool wait_for_idle_reports(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return idle_reports.size() >= count; });
    }

    // Returns a copy, since the run's thread may still be adding reports.
    std::vector<double> reports() {
        std::lock_guard lock(mutex);
        return idle_reports;
    }

    platform::App app;
    std::shared_ptr<platform::async::ManualClock> clock = std::make_shared<platform::async::ManualClock>();
    WatcherDependencies dependencies;
    std::unique_ptr<Notifier::Registration> wake;
    // Read at each start, so under the supervisor every restart plays the same script again. Set
    // it before the run begins, as no lock guards it.
    std::string script;
    std::function<void(process::Spawned&)> after_spawn;
    std::mutex mutex;
    std::condition_variable changed;
    std::string refresh_token = token;
    std::vector<double> idle_reports;
    // Tests read this without the lock, which is sound only once the supervisor's task has
    // finished.
    int stopped_reports = 0;
    TempFolder dir;
};

void expect_token_never_logged(const LogCapture& log) {
    for (const auto& line : log.raw_lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// Standard output and standard error arrive through separate pipes, so the order between them is
// not fixed. Comparing one level at a time keeps the tests independent of it.
std::vector<std::string> messages_at(const LogCapture& log, const std::string& level) {
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) {
        if (line.level == level) messages.push_back(line.message);
    }
    return messages;
}

TEST(WatcherRun, StartsTheWatcherWithTheHostsEnvironmentAndThreeVariablesInOrder) {
    LogCapture log;
    WatcherRun run;
    ::setenv("WATCHER_TEST_INHERITED", "yes", 1);
    run.script = "env:" + (run.dir / "env").string();
    ASSERT_TRUE(run.run().ok());

    const auto environment = lines_of(read_text(run.dir / "env"));
    // Makes sure that end() - 3 below stays inside the vector.
    ASSERT_GE(environment.size(), 4u);
    const std::vector<std::string> last_three(environment.end() - 3, environment.end());
    EXPECT_EQ(last_three, (std::vector<std::string>{std::string(host_pid_variable) + "=" + std::to_string(::getpid()),
                                                    "BACKEND_URL=http://127.0.0.1:9/api",
                                                    std::string("WATCHER_REFRESH_TOKEN=") + token}));
    EXPECT_NE(std::find(environment.begin(), environment.end(), "WATCHER_TEST_INHERITED=yes"), environment.end());
    EXPECT_EQ(log.lines().front(), info("sidecar started"));
    // A clean exit with code 0 is logged as a warning like any other end, because the watcher is
    // meant to keep running.
    EXPECT_EQ(log.lines().back(), warn("sidecar terminated code=Some(0) signal=None"));
    expect_token_never_logged(log);
}

// The supervisor checks for a token before a run, but the run reads it again for the environment,
// and it may be cleared in between. The run then goes ahead with the variable present and empty.
TEST(WatcherRun, ClearedTokenStartsTheWatcherWithAnEmptyVariable) {
    WatcherRun run;
    run.refresh_token.clear();
    run.script = "env:" + (run.dir / "env").string();
    ASSERT_TRUE(run.run().ok());
    EXPECT_EQ(lines_of(read_text(run.dir / "env")).back(), "WATCHER_REFRESH_TOKEN=");
}

TEST(WatcherRun, ReportsIdleLinesAndLogsEverythingElse) {
    LogCapture log;
    WatcherRun run;
    // The raw string hands \r and \xff on as typed, and the fake watcher turns them into bytes.
    // Expected from it: 120 and 2699.9 are reported, "@idle -1" is refused and so logged as
    // ordinary output, trailing blanks and carriage returns go, and the bad byte becomes U+FFFD.
    run.script = R"(out:@idle 120;out:connected to backend  ;err:disk nearly full\r;err:bad \xff byte;)"
                 R"(out:@idle -1;out:@idle 2699.9\r;exit:3)";
    ASSERT_TRUE(run.run().ok());

    EXPECT_EQ(run.reports(), (std::vector<double>{120.0, 2699.9}));
    EXPECT_EQ(messages_at(log, "INFO"),
              (std::vector<std::string>{"sidecar started", "connected to backend", "@idle -1"}));
    auto warnings = messages_at(log, "WARN");
    ASSERT_EQ(warnings.size(), 3u);
    // The termination is handled last, so it can be checked and taken off before the two
    // standard-error lines are compared.
    EXPECT_EQ(warnings.back(), "sidecar terminated code=Some(3) signal=None");
    warnings.pop_back();
    EXPECT_EQ(warnings, (std::vector<std::string>{"disk nearly full", "bad \xEF\xBF\xBD byte"}));
    EXPECT_FALSE(is_watcher_running(run.app));
    expect_token_never_logged(log);
}

TEST(WatcherRun, WakeKillsTheRunningWatcherAndDropsItsRemainingOutput) {
    LogCapture log;
    WatcherRun run;
    run.script = "pid:" + (run.dir / "pid").string() + ";out:@idle 120;hang";
    auto finished = run.run_in_background();
    // A report proves that the run is already handling events, so the wake below meets a running
    // watcher and not one still starting.
    ASSERT_TRUE(run.wait_for_idle_reports(1));
    EXPECT_TRUE(is_watcher_running(run.app));
    const int pid = read_pid(run.dir / "pid");

    request_watcher_recheck(run.app);
    ASSERT_EQ(finished.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(finished.get().ok());
    EXPECT_FALSE(is_watcher_running(run.app));
    // After a wake the run returns without waiting for the process to be reaped, so its end has to
    // be polled for. The shutdown test can check at once.
    EXPECT_TRUE(gone_soon(pid));
    EXPECT_EQ(run.reports(), std::vector<double>{120.0});
    // There is no termination line: the run stops listening as soon as it has killed the child.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("sidecar started"), info("restart requested; killing child")}));
}

TEST(WatcherRun, ShutdownKillsTheWatcherAndLeavesNothingRunning) {
    LogCapture log;
    WatcherRun run;
    run.script = "pid:" + (run.dir / "pid").string() + ";out:@idle 1;hang";
    auto finished = run.run_in_background();
    const int pid = read_pid(run.dir / "pid");
    // Rules out the -1 of a failed read, which would make the later check of the process
    // meaningless.
    ASSERT_GT(pid, 0);
    // A report means the run reads the watcher's output, past its own check of
    // the flag right after the start: the shutdown below meets a running
    // watcher, whose end the run then logs. (A shutdown before that check ends
    // the run without that line; the next test covers that road.)
    ASSERT_TRUE(run.wait_for_idle_reports(1));

    shutdown_watcher(run.app);
    ASSERT_EQ(finished.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(finished.get().ok());
    EXPECT_FALSE(is_watcher_running(run.app));
    EXPECT_FALSE(process_exists(pid)) << "killed and reaped before the run returned";
    // A process ended by a signal has no exit code, hence None beside the signal's number.
    EXPECT_EQ(log.lines().back(), warn("sidecar terminated code=None signal=Some(" + std::to_string(SIGKILL) + ")"));
}

// shutdown_watcher can kill only a child that has been stored. When it comes in the gap before
// that, the run has to notice the flag after the start and kill the child itself, or the watcher
// would outlive the application.
TEST(WatcherRun, ShutdownBetweenStartAndStoreIsCaughtByTheRunItself) {
    LogCapture log;
    WatcherRun run;
    run.script = "out:never logged;hang";
    int pid = -1;
    run.after_spawn = [&](process::Spawned& spawned) {
        pid = spawned.child->pid();
        shutdown_watcher(run.app);  // finds no child yet: only sets the flag
    };
    ASSERT_TRUE(run.run().ok());
    EXPECT_FALSE(is_watcher_running(run.app));
    EXPECT_TRUE(gone_soon(pid));
    // Neither the watcher's output line nor a termination line appears, so the run ended without
    // handling a single event.
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("sidecar started")});
}

TEST(WatcherRun, MissingCompanionIsAnErrorAndNothingIsStored) {
    LogCapture log;
    WatcherRun run;
    // The real facility is asked for a name that does not exist, so the error text checked below
    // is its own and not one made up here.
    run.dependencies.spawn_sidecar = [](std::string_view, const process::Environment& environment) {
        return process::spawn_sidecar("no-such-watcher", environment);
    };
    const auto outcome = run.run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "companion program not found: " + (process::executable_folder().value() / "no-such-watcher").string());
    EXPECT_FALSE(is_watcher_running(run.app));
    // The run only returns the error. Logging it is left to the supervisor, so it appears once.
    EXPECT_TRUE(log.lines().empty());
}

// While the log cannot keep up, the run handles no further event, the channel
// and the pipe fill, and the flooding watcher has to wait for its writes.
TEST(WatcherRun, FloodingWatcherIsSlowedRatherThanBuffered) {
    LogCapture log;
    WatcherRun run;
    const auto counter = run.dir / "written";
    run.script = "flood:" + counter.string();
    // Held before the start, so the run is stuck at the log from the beginning and cannot drain
    // the output.
    log.hold();
    auto finished = run.run_in_background();
    const auto [unchanged, previous] = watch_until_flood_stalls(counter);
    EXPECT_EQ(unchanged, 10) << "the flooding watcher was never held back";
    EXPECT_LT(previous, 2000u) << "about a pipe's worth of lines, not an unbounded buffer";

    // The wake is sent while the log is still held. Once released, the run finds it waiting and
    // kills the watcher, where it would otherwise go on reading the flood.
    request_watcher_recheck(run.app);
    log.release();
    ASSERT_EQ(finished.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(finished.get().ok());
    EXPECT_TRUE(log.wait_for(info("restart requested; killing child")));
}

// Scripted events, for orderings a real process cannot pin down.

TEST(WatcherRun, WakeIsTakenBeforeIdleLinesAlreadyWaiting) {
    LogCapture log;
    WatcherRun run;
    std::thread producer;
    run.dependencies.spawn_sidecar = [&](std::string_view, const process::Environment&) {
        auto [sender, receiver] = platform::async::make_channel<process::Event>();
        auto killed = std::make_shared<Notifier>();
        auto kill_seen = std::make_shared<Notifier::Registration>(killed->register_waiter());
        // Sent before the run has the receiver, so this line is sure to be waiting at the run's
        // first wait, together with the wake signalled below.
        sender.send(process::StdoutLine{"@idle 5"});
        // Needs a thread of its own: it waits for the kill, which can only come after this
        // function has returned the child to the run.
        producer = std::thread([sender = std::move(sender), kill_seen]() mutable {
            sender.send(process::StdoutLine{"@idle 6"});
            kill_seen->wait();
            sender.send(process::StdoutLine{"@idle 7"});
            sender.send(process::Terminated{std::nullopt, SIGKILL});
            sender.send(process::StdoutLine{"after the end"});
        });
        request_watcher_recheck(run.app);  // the wake arrives with lines waiting
        return platform::Result<process::Spawned>(
            process::Spawned{std::move(receiver), std::make_unique<StandInChild>(killed)});
    };
    ASSERT_TRUE(run.run().ok());
    // Returns because the run killed the child. Without a kill the producer would wait for ever.
    producer.join();
    // The report of 5 was queued before the wake and is still dropped, which shows that the wake
    // is looked at first. The later 6 and 7 are dropped with it.
    EXPECT_TRUE(run.reports().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("sidecar started"), info("restart requested; killing child")}));
}

TEST(WatcherRun, ReadErrorsAreLoggedAndTheRunGoesOn) {
    LogCapture log;
    WatcherRun run;
    run.dependencies.spawn_sidecar = [&](std::string_view, const process::Environment&) {
        auto [sender, receiver] = platform::async::make_channel<process::Event>();
        // The thread owns the sender and nothing of the test's, so it can be detached. When it
        // finishes, the sender is destroyed and the channel closes.
        std::thread([sender = std::move(sender)]() mutable {
            sender.send(process::ReadError{"failed to read stdout: Input/output error (os error 5)"});
            sender.send(process::StdoutLine{"@idle 30"});
            // The channel ends without a termination event.
        }).detach();
        return platform::Result<process::Spawned>(
            process::Spawned{std::move(receiver), std::make_unique<StandInChild>(std::make_shared<Notifier>())});
    };
    // A closed channel ends the run successfully even without a termination event. No termination
    // line is logged then, as there is no exit status to show.
    ASSERT_TRUE(run.run().ok());
    EXPECT_EQ(run.reports(), std::vector<double>{30.0});
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("sidecar started"),
                                                 error("failed to read stdout: Input/output error (os error 5)")}));
    EXPECT_FALSE(is_watcher_running(run.app));
}

// The supervisor and real watchers together.
TEST(SupervisedWatcher, ExitingWatcherIsRestartedAfterItsBackOff) {
    LogCapture log;
    WatcherRun run;
    run.script = "out:@idle 10;exit:3";
    auto task = std::async(std::launch::async, [&] { run_supervisor(run.app, run.dependencies); });
    // The manual clock does not move during a run, so each run lasts 0 s, far below the 60 s that
    // would reset the back-off. The waits therefore double from 1 s to 2 s.
    for (const auto seconds : {1s, 2s}) {
        // Blocks until the supervisor has set its back-off timer, which also means that the run
        // before it is over.
        const auto deadline = run.clock->wait_for_timer();
        ASSERT_TRUE(deadline);
        EXPECT_EQ(*deadline - run.clock->now(), seconds);
        EXPECT_FALSE(is_watcher_running(run.app)) << "no watcher during the back-off";
        run.clock->advance_to(*deadline);
    }
    // The third timer shows that the third run has ended, so the counts below are settled.
    // Shutdown then ends the supervisor within that wait.
    ASSERT_TRUE(run.clock->wait_for_timer());
    shutdown_watcher(run.app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(run.reports(), (std::vector<double>{10.0, 10.0, 10.0}));
    EXPECT_EQ(log.count(warn("sidecar terminated code=Some(3) signal=None")), 3u);
    EXPECT_EQ(log.count(info("sidecar started")), 3u);
    EXPECT_EQ(run.stopped_reports, 3);
    expect_token_never_logged(log);
}

// A watcher that exits while a child of its own still holds its output: its
// exit is its end, the child goes with it, and a wake starts the next run.
TEST(SupervisedWatcher, WatcherWhoseChildHoldsItsOutputEndsAtItsExitAndStartsAgainOnWake) {
    LogCapture log;
    WatcherRun run;
    // The forked child inherits the output pipe and keeps it open, so the pipe does not close when
    // the watcher exits. A run that waited for the end of the output would hang here.
    run.script = "fork:" + (run.dir / "grandchild").string() + ";out:@idle 10;exit:3";
    auto task = std::async(std::launch::async, [&] { run_supervisor(run.app, run.dependencies); });
    const int grandchild = read_pid(run.dir / "grandchild");
    ASSERT_GT(grandchild, 0);
    // Should the grandchild hold up the run, end it after a while so the test
    // fails rather than hangs: after both waits below, so that a grandchild it
    // ended cannot pass for one that went with the watcher.
    auto watchdog = std::async(std::launch::async, [&] {
        // Four times `patience` is longer than the two waits below together, each of which takes
        // at most one.
        if (!wait_until([&] { return !process_runs(grandchild); }, 4 * patience)) ::kill(grandchild, SIGKILL);
    });
    ASSERT_TRUE(run.clock->wait_for_timer(patience)) << "the run never ended";
    EXPECT_EQ(log.count(warn("sidecar terminated code=Some(3) signal=None")), 1u);
    EXPECT_FALSE(is_watcher_running(run.app));
    EXPECT_TRUE(wait_until([&] { return !process_runs(grandchild); }, patience)) << "the watcher's child outlived it";
    watchdog.wait();

    // The clock is never advanced in this test, so the back-off cannot run out and the second run
    // can only come from this wake.
    wake_watcher(run.app);
    ASSERT_TRUE(run.wait_for_idle_reports(2)) << "no new run after the wake";
    shutdown_watcher(run.app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(log.count(info("sidecar started")), 2u);
    EXPECT_EQ(log.count(info("restart requested; killing child")), 0u) << "the wake found no watcher left to kill";
}

TEST(SupervisedWatcher, ShutdownKillsTheWatcherAndEndsTheSupervisor) {
    LogCapture log;
    WatcherRun run;
    run.script = "pid:" + (run.dir / "pid").string() + ";out:@idle 1;hang";
    auto task = std::async(std::launch::async, [&] { run_supervisor(run.app, run.dependencies); });
    ASSERT_TRUE(run.wait_for_idle_reports(1));
    const int pid = read_pid(run.dir / "pid");
    EXPECT_TRUE(is_watcher_running(run.app));

    shutdown_watcher(run.app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(is_watcher_running(run.app));
    EXPECT_FALSE(process_exists(pid));
    // The supervisor reports the stop before it looks at the shutdown flag, so even the last run
    // is reported.
    EXPECT_EQ(run.stopped_reports, 1);
    // That line belongs to the check at the top of the loop. Here the supervisor returns silently
    // from the check right after the run.
    EXPECT_EQ(log.count(info("supervisor exiting (app shutdown)")), 0u);
}

// The real stay-awake rule behind a real watcher: its idle report takes the
// power request, and the end of its run gives it back before the back-off wait.
TEST(SupervisedWatcher, IdleReportHoldsThePowerRequestUntilTheRunEnds) {
    LogCapture log;
    WatcherRun run;
    auto power = std::make_shared<platform::power::RecordingPowerBackend>();
    // The real report functions need this state registered with the application. The recording
    // backend counts requests and leaves the machine's power settings alone.
    run.app.manage(std::make_shared<StayAwakeState>(true, power));
    const auto real = real_watcher_dependencies();
    // With the real functions back in place `idle_reports` stays empty, so this test waits for a
    // log line instead of calling wait_for_idle_reports.
    run.dependencies.report_idle = real.report_idle;
    run.dependencies.report_sidecar_stopped = real.report_sidecar_stopped;
    run.script = "out:@idle 120;hang";
    auto task = std::async(std::launch::async, [&] { run_supervisor(run.app, run.dependencies); });

    ASSERT_TRUE(log.wait_for({"INFO", "stay_awake", "hold acquired"}));
    EXPECT_EQ(power->counts().held(), 1);
    request_watcher_recheck(run.app);  // ends the run
    // The timer is created after report_sidecar_stopped has returned, so once it exists the
    // release must already have happened. Checking the count earlier would race with the
    // supervisor.
    ASSERT_TRUE(run.clock->wait_for_timer());
    EXPECT_EQ(power->counts().held(), 0) << "released before the back-off wait";
    shutdown_watcher(run.app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);

    EXPECT_EQ(power->counts().acquired, 1);
    EXPECT_EQ(log.count(info("@idle 120")), 0u) << "an accepted report is not logged";
    // The state in the message shows the cause: the rule is still enabled, but the watcher is gone
    // and its idle time was forgotten with it.
    EXPECT_EQ(log.count({"INFO", "stay_awake", "hold released (enabled=true, sidecar=false, idle=None)"}), 1u);
}

TEST(SupervisedWatcher, MissingCompanionLogsAnErrorAndKeepsTrying) {
    LogCapture log;
    WatcherRun run;
    run.dependencies.spawn_sidecar = [](std::string_view, const process::Environment& environment) {
        return process::spawn_sidecar("no-such-watcher", environment);
    };
    auto task = std::async(std::launch::async, [&] { run_supervisor(run.app, run.dependencies); });
    // A failed start never resets the back-off, so the waits go 1, 2, 4 s.
    for (const auto seconds : {1s, 2s, 4s}) {
        const auto deadline = run.clock->wait_for_timer();
        ASSERT_TRUE(deadline);
        EXPECT_EQ(*deadline - run.clock->now(), seconds);
        run.clock->advance_to(*deadline);
    }
    // The fourth failure is waiting out its back-off when shutdown comes, and that wait never
    // completes. This gives four errors but only three restart warnings, as the warning is logged
    // when a wait has run out.
    ASSERT_TRUE(run.clock->wait_for_timer());
    shutdown_watcher(run.app);
    ASSERT_EQ(task.wait_for(patience), std::future_status::ready);
    const std::string error_text = "failed to spawn sidecar: companion program not found: " +
                                   (process::executable_folder().value() / "no-such-watcher").string();
    // Compares the whole log, so it also shows that no "sidecar started" line appears and that
    // shutdown during a back-off ends the supervisor without a message.
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{error(error_text), warn("restarting after backoff 1s"), error(error_text),
                                    warn("restarting after backoff 2s"), error(error_text),
                                    warn("restarting after backoff 4s"), error(error_text)}));
}

}  // namespace
}  // namespace corvane
