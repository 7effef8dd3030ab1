// apply_update and install_staged_on_exit through their whole state table.
#include "platform/testing/processes.hpp"
#include "updates/tests/testing.hpp"

namespace corvane::updates::testing {
namespace {

// Drives both entry points against the loopback server and a real program file in a temporary
// folder, then reads the outcome from that file, the log and what the fake install and restart
// recorded. A pair is either put straight into the state by stage or fetched from a release the
// server offers. The update lock ties the tests together: a successful apply_update keeps it,
// while an error answer or an install at exit gives it back. Staged data belongs to the current
// UpdateState, so stage has to come after start.
class InstallTest : public UpdatesTest {
protected:
    // Stages `version` as a background staging would.
    void stage(const std::string& version) {
        // The guard lives only until stage returns, so the call under test finds the lock free.
        auto guard = state->lock();
        // The pair is written straight into the state, so neither a download nor a signature check
        // runs on the way.
        guard.staged().update = Release{version, platform::Json::object(), "", "", key().public_key(), "passive"};
        guard.staged().bytes = program_bytes(version);
    }
    bool watcher_stopped() { return is_shutting_down(*app); }
    // Reads the file anew on each call, so it shows what the install really left on disk.
    std::string program_now() { return platform::testing::read_text(program); }
};

TEST_F(InstallTest, AStagedUpdateInstallsWithoutANetworkRequestAndRestarts) {
    stage("2.5.0");
    const auto result = apply_update(*app);
    ASSERT_TRUE(result) << result.error();
    // The staged pair is used as it is: not even the release JSON is asked for again.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(watcher_stopped());
    EXPECT_EQ(program_now(), program_bytes("2.5.0"));
    // The mode comes from the staged Release and reaches the platform's install unchanged.
    EXPECT_EQ(installed_mode, "passive");
    EXPECT_EQ(restarted_with, program);
    // Held until the process ends: nothing else installs at exit.
    EXPECT_FALSE(state->try_lock());
    LogCapture log;
    // On this same thread a wait for the lock would never end, so the exit path must give up when
    // the lock is taken.
    install_staged_on_exit(*app);
    EXPECT_EQ(installs.load(), 1);
    EXPECT_TRUE(log.take(log_target).empty());
}

// An apply that downloads for itself goes straight on to install, so it announces progress but not
// a pair waiting to be installed.
TEST_F(InstallTest, WithNothingStagedItDownloadsWithProgressButNoReadyEvent) {
    serve_release(primary, "2.5.0");
    ASSERT_TRUE(apply_update(*app));
    EXPECT_FALSE(events_named("update-progress").empty());
    EXPECT_TRUE(events_named("update-ready").empty());
    EXPECT_EQ(program_now(), program_bytes("2.5.0"));
    EXPECT_EQ(restarted_with, program);
}

TEST_F(InstallTest, ErrorAnswersReleaseTheLockAndLeaveTheProgram) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
        // True only where the install step was reached; a failed check or download leaves the
        // watcher running.
        bool watcher_stopped;
    };
    const Case cases[] = {
        {"no newer release", [&] { serve_release(primary, "2.4.1"); }, "no update is available", false},
        {"the check fails",
         [&] {
             server.answer(primary, HttpReply::with(500));
             server.answer(fallback, HttpReply::with(502));
         },
         "Could not fetch a valid release JSON from the remote", false},
        {"the download fails",
         [&] {
             // The order matters: serve_release answers the file's path with 200 itself, and the
             // 404 then takes its place.
             serve_release(primary, "2.5.0");
             server.answer("/files/corvane-2.5.0", HttpReply::with(404));
         },
         "`Download request failed with status: 404 Not Found`", false},
        {"another key signed it", [&] { serve_release(primary, "2.5.0", platform::Json::object(), &other_key()); },
         "The signature was created with a different key than the one provided", false},
        {"the install fails",
         [&] {
             // Check, download and signature all succeed here, so the install step alone produces
             // the error.
             serve_release(primary, "2.5.0");
             install_error = "Access is denied. (os error 5)";
         },
         "Access is denied. (os error 5)", true},
    };
    for (const auto& c : cases) {
        // A new app and state for each case, so no staged pair, lock or stopped watcher carries
        // over. The server's answers do carry over, and each case sets those it depends on.
        start(make_platform());
        // Belongs to the fixture and survives start, so it is cleared before arrange may set it.
        install_error.reset();
        c.arrange();
        const auto result = apply_update(*app);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
        EXPECT_EQ(watcher_stopped(), c.watcher_stopped) << c.what;
        // The guard from try_lock is a temporary that ends with the statement, so the lock is free
        // again afterwards.
        EXPECT_TRUE(state->try_lock()) << c.what;
        EXPECT_EQ(program_now(), "the running program") << c.what;
        EXPECT_FALSE(restarted_with) << c.what;
    }
    // After the failed install the downloaded pair stays staged, and the exit tries again.
    EXPECT_EQ(check_for_update(*app)["ready"], "2.5.0");
    // A staging task started by the check could still hold the lock, and the exit install does
    // nothing while it is held.
    ASSERT_TRUE(staging_done());
    install_error.reset();
    install_staged_on_exit(*app);
    EXPECT_EQ(program_now(), program_bytes("2.5.0"));
}

TEST_F(InstallTest, AStoreInstallIsRefusedAtOnceWithoutTheLock) {
    // Only the reported path changes; the program file in the temporary folder stays where it is.
    executable = "C:\\Program Files\\WindowsApps\\Corvane\\corvane.exe";
    // Held by this very thread, so an apply_update that waited for the lock would hang here
    // instead of answering.
    auto held = state->lock();
    const auto result = apply_update(*app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "this install is updated by its store");
    EXPECT_FALSE(watcher_stopped());
}

TEST_F(InstallTest, ApplyWaitsForARunningStagingAndInstallsWhatItStaged) {
    const std::string bytes = serve_release(primary, "2.5.0");
    // Replaces the plain answer from serve_release with one that stops after 1000 bytes, keeping
    // the staging inside its download with the lock held.
    server.answer("/files/corvane-2.5.0", HttpReply::with(200, bytes).pause(1000));
    check_for_update(*app);
    // Once the file is requested the staging has the lock, so the apply below is sure to queue
    // behind it.
    ASSERT_TRUE(server.wait_for_request("/files/corvane-2.5.0"));
    // Runs on its own thread because it blocks until this one releases the paused reply.
    auto applying = std::async(std::launch::async, [&] { return apply_update(*app); });
    // Two in the queue are the staging that holds the lock and the apply that waits for it.
    ASSERT_TRUE(wait_until([&] { return state->lock_queue_length() == 2; }, patience));
    server.release_paused();
    ASSERT_TRUE(applying.get());
    // One download for both shows that the apply took the staged bytes.
    EXPECT_EQ(server.count("/files/corvane-2.5.0"), 1u);
    EXPECT_EQ(program_now(), bytes);
}

TEST_F(InstallTest, AReadOnlyProgramFolderAnswersTheSystemErrorAndChangesNothing) {
    stage("2.5.0");
    // Takes the write permission from the folder as well as from its owner, so no file can be
    // created or replaced in it.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0555));
    // The change of user stays within the child. Its memory is separate too, so it answers with a
    // bool and the parent checks only the disk.
    EXPECT_TRUE(platform::testing::in_child_process([&] {
        // Root ignores permission bits, so the test means nothing unless the user really changes.
        if (!platform::testing::become_other_user()) return false;
        const auto result = apply_update(*app);
        return !result && result.error() == "Permission denied (os error 13)";
    }));
    EXPECT_EQ(program_now(), "the running program");
    // The single entry is the program itself: no half-written helper file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(InstallTest, ExitInstallsAStagedUpdateOnceAndRestartsNothing) {
    stage("2.5.0");
    LogCapture log;
    install_staged_on_exit(*app);
    EXPECT_EQ(log.take(log_target), std::vector<std::string>{"INFO installing 2.5.0 on exit"});
    EXPECT_EQ(program_now(), program_bytes("2.5.0"));
    EXPECT_FALSE(restarted_with);
    // Unlike a successful apply_update, the exit path lets the lock go.
    EXPECT_TRUE(state->try_lock());
}

TEST_F(InstallTest, ExitInstallsNothingWhenItMayNot) {
    // The session question goes to the system bus, which may be slow to answer:
    // it is asked only when there is an update to install.
    struct Case {
        const char* what;
        bool staged;
        bool shutting_down;
        bool lock_busy;
        int session_questions;
    };
    const Case cases[] = {
        {"nothing staged", false, false, false, 0},
        {"the session is ending", true, true, false, 1},
        {"an update operation holds the lock", true, false, true, 0},
    };
    for (const auto& c : cases) {
        // Counts for one case only; the fake below raises it each time the session question is
        // asked.
        int asked = 0;
        auto fake = make_platform();
        fake.system_is_shutting_down = [&] {
            ++asked;
            return shutting_down.load();
        };
        start(std::move(fake));
        // Comes after start, which replaces the state, and before the lock is held below, since
        // stage takes that lock itself.
        if (c.staged) stage("2.5.0");
        shutting_down = c.shutting_down;
        // Empty unless the case wants a busy lock. It ends with the iteration, before the next
        // start replaces the state.
        std::optional<UpdateState::Guard> held;
        if (c.lock_busy) held.emplace(state->lock());
        LogCapture log;
        install_staged_on_exit(*app);
        EXPECT_TRUE(log.take(log_target).empty()) << c.what;
        // The counter is not reset between cases, so zero here covers the earlier ones too.
        EXPECT_EQ(installs.load(), 0) << c.what;
        EXPECT_EQ(program_now(), "the running program") << c.what;
        EXPECT_EQ(asked, c.session_questions) << c.what;
    }
}

TEST_F(InstallTest, AFailedInstallAtExitIsOneWarning) {
    stage("2.5.0");
    // The fake install counts the attempt, then returns this text without touching the program.
    install_error = "No space left on device (os error 28)";
    LogCapture log;
    install_staged_on_exit(*app);
    EXPECT_EQ(
        log.take(log_target),
        (std::vector<std::string>{"INFO installing 2.5.0 on exit",
                                  "WARN installing the update on exit failed: No space left on device (os error 28)"}));
    EXPECT_TRUE(state->try_lock());
}

}  // namespace
}  // namespace corvane::updates::testing
