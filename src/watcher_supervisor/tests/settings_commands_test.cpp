// The settings commands that write what the supervisor reads, with their wake
// of the watcher supervisor.
#include "watcher_supervisor/settings_commands.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/testing/log_capture.hpp"
#include "settings/settings.hpp"
#include "testing/recording_app.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::TestHome;
using testing::write_text;

// An application with a registered WatcherState whose wake the test watches.
struct AppWithWatcher {
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
    std::shared_ptr<WatcherState> watcher = std::make_shared<WatcherState>();
    // Members are initialised in the order they are declared, so this must follow `watcher`.
    // Registering before a command runs means that its signal waits here until woken() asks for
    // it.
    platform::async::Notifier::Registration wake = watcher->wake.register_waiter();
    AppWithWatcher() { app.manage(watcher); }
    // Takes the waiting signal, if there is one, so a later true answer needs a new wake.
    bool woken() { return wake.try_take(); }
};

// No HOME, no XDG_CONFIG_HOME and a user without an entry in the password
// database: there is no configuration folder to find.
TEST(AppDataFolder, WhenItCannotBeFoundReadersGiveDefaultsAndWritersAnswerUnknownPath) {
    // The number itself does not matter as long as the password database has no entry for it,
    // which the assertion below makes sure of.
    constexpr uid_t user_without_home = 54321;
    if (::geteuid() != 0) GTEST_SKIP() << "becoming a user without a home needs root";
    ASSERT_EQ(::getpwuid(user_without_home), nullptr);
    // Clearing variables and giving up root change the whole process for good, so this happens in
    // a child. Only the returned bool comes back from it, which is why the checks below print to
    // stderr and gather into one flag instead of using EXPECT macros.
    EXPECT_TRUE(testing::in_child_process([] {
        // BACKEND_URL and API_KEY go too, so that no value from the environment can stand in for
        // the defaults checked below.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "BACKEND_URL", "API_KEY"}) ::unsetenv(name);
        // The group has to change first: once setuid has given up root, setgid to another group
        // would be refused.
        if (::setgid(user_without_home) != 0 || ::setuid(user_without_home) != 0) return false;
        AppWithWatcher fixture;
        bool all_held = true;
        const auto check = [&all_held](bool held, const char* what) {
            if (!held) std::fprintf(stderr, "not so: %s\n", what);
            // A failed check does not end the run, so one pass prints everything that does not
            // hold.
            all_held = all_held && held;
        };
        const auto folder = app_data_folder(fixture.app);
        check(!folder && folder.error() == "unknown path", "app_data_folder answers unknown path");
        const ApiConfig config = read_api_config(fixture.app);
        check(config.base_url == default_service_url() && config.api_key.empty(), "api config is the default");
        check(read_refresh_token(fixture.app).empty(), "no refresh token");
        check(!read_monitoring_enabled(fixture.app), "monitoring off");
        // Building the list calls all three writers, in this order, before the first check, so the
        // single look at the wake after the loop covers them all.
        for (const auto& written :
             {set_monitoring_enabled(fixture.app, true), set_watcher_refresh_token(fixture.app, "tok"),
              clear_watcher_refresh_token(fixture.app)}) {
            check(!written && written.error() == "unknown path", "a writer answers unknown path");
        }
        check(!fixture.woken(), "no writer woke the supervisor");
        return all_held;
    }));
}

TEST(SetMonitoringEnabled, WritesTheExactBytesCreatingTheFolderAndThenWakes) {
    TestHome home;
    AppWithWatcher fixture;
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, true));
    EXPECT_EQ(read_text(home.app_folder() / "monitoring.json"), R"({"enabled":true})");
    EXPECT_TRUE(fixture.woken());
    // Reads back through the function the supervisor's precondition uses, so writer and reader are
    // shown to agree on file and format.
    EXPECT_TRUE(read_monitoring_enabled(fixture.app));

    // The same value again is written again and wakes again.
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, true));
    EXPECT_TRUE(fixture.woken());
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, false));
    EXPECT_EQ(read_text(home.app_folder() / "monitoring.json"), R"({"enabled":false})");
    EXPECT_TRUE(fixture.woken());
}

TEST(SetWatcherRefreshToken, TokenReadsBackUnchangedFromAnOwnerOnlyFile) {
    TestHome home;
    AppWithWatcher fixture;
    // The quote, the backslash and the tab must be escaped in JSON, and the other letters take
    // several bytes in UTF-8, so a writer that pasted the token in raw would fail here.
    const std::string token = "a\"b\\c/ünïcödé\tΩ";
    ASSERT_TRUE(set_watcher_refresh_token(fixture.app, token));
    EXPECT_TRUE(fixture.woken());
    EXPECT_EQ(read_refresh_token(fixture.app), token);

    struct stat info {};
    ASSERT_EQ(::stat((home.app_folder() / "watcher_creds.json").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode. 0600 lets the owner read and write and gives
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(set_watcher_refresh_token(fixture.app, ""));  // an empty token is written as it is
    EXPECT_TRUE(fixture.woken());
    // Setting an empty token leaves a file behind, unlike clearing it. To the supervisor both mean
    // no credentials, since it only asks whether the token it read is empty.
    EXPECT_EQ(read_text(home.app_folder() / "watcher_creds.json"), R"({"refresh_token":""})");
}

TEST(ClearWatcherRefreshToken, DeletesTheFileAndWakesAlsoWhenThereIsNone) {
    TestHome home;
    AppWithWatcher fixture;
    // With no file there, the wanted state already holds, so this counts as success and still
    // wakes.
    ASSERT_TRUE(clear_watcher_refresh_token(fixture.app));
    EXPECT_TRUE(fixture.woken());
    EXPECT_FALSE(std::filesystem::exists(home.app_folder()));  // no folder is created

    ASSERT_TRUE(set_watcher_refresh_token(fixture.app, "tok"));
    EXPECT_TRUE(fixture.woken());
    ASSERT_TRUE(clear_watcher_refresh_token(fixture.app));
    EXPECT_TRUE(fixture.woken());
    EXPECT_FALSE(std::filesystem::exists(home.app_folder() / "watcher_creds.json"));
    EXPECT_EQ(read_refresh_token(fixture.app), "");
}

TEST(SettingsWriters, FailureAnswersTheSystemTextAndDoesNotWake) {
    TestHome home;
    AppWithWatcher fixture;
    // Folders take the places of the two files, which makes opening or unlinking them fail with
    // error 21 on Linux. This works for root as well, whom permission bits would not stop.
    std::filesystem::create_directories(home.app_folder() / "monitoring.json");
    // The inner folder keeps this one from being empty, so a removal that accepts empty folders
    // could not succeed either.
    std::filesystem::create_directories(home.app_folder() / "watcher_creds.json" / "inside");

    auto monitoring = set_monitoring_enabled(fixture.app, true);
    ASSERT_FALSE(monitoring);
    EXPECT_EQ(monitoring.error(), "Is a directory (os error 21)");
    auto token = set_watcher_refresh_token(fixture.app, "tok");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Is a directory (os error 21)");
    auto cleared = clear_watcher_refresh_token(fixture.app);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Is a directory (os error 21)");
    // One look after all three failures is enough, because a signal from an earlier one would
    // still be waiting.
    EXPECT_FALSE(fixture.woken());
}

TEST(SettingsWriters, FolderThatCannotBeCreatedAnswersTheSystemText) {
    TestHome home;
    AppWithWatcher fixture;
    // With a plain file as the parent, creating the application folder below it fails with error
    // 20.
    write_text(home.config(), "a file where the folder should be");
    auto written = set_monitoring_enabled(fixture.app, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(fixture.woken());
}

TEST(SettingsWriters, ReadOnlyFileIsKeptAndDoesNotWake) {
    TestHome home;
    const auto file = home.app_folder() / "monitoring.json";
    write_text(file, R"({"enabled":false})");
    ::chmod(file.c_str(), 0444);
    // The other user comes to own the whole chain, which leaves the file's mode 0444 as the
    // obstacle. As that user may write in the folder, replacing the file by a rename would
    // succeed, so the expected error 13 also pins that the writer opens the existing file.
    for (const auto& path : {home.path(), home.config(), home.app_folder(), file}) {
        ::chown(path.c_str(), testing::other_user, testing::other_user);
    }
    EXPECT_TRUE(testing::in_child_process([] {
        // Root ignores the mode bits, so the write has to be tried as an ordinary user, and in a
        // child because the change cannot be undone.
        if (!testing::become_other_user()) return false;
        AppWithWatcher fixture;
        const auto written = set_monitoring_enabled(fixture.app, true);
        return !written && written.error() == "Permission denied (os error 13)" && !fixture.woken();
    }));
    // The old content shows that the failed write did not truncate the file first.
    EXPECT_EQ(read_text(file), R"({"enabled":false})");
}

// The writers treat a missing WatcherState as nobody to wake. They must not go through
// require_watcher_state, which would end the process.
TEST(SettingsWriters, WithoutWatcherStateTheyStillSucceed) {
    TestHome home;
    auto backend = std::make_shared<testing::RecordingBackend>();
    const auto app = testing::make_app(backend);
    EXPECT_TRUE(set_monitoring_enabled(app, true));
    EXPECT_TRUE(set_watcher_refresh_token(app, "tok"));
    EXPECT_TRUE(clear_watcher_refresh_token(app));
}

TEST(SettingsWriters, TheTokenNeverReachesALogLine) {
    // Captures from the lowest level up, so that a token in a trace line would be found too.
    platform::testing::LogCapture log("trace");

    TestHome home;
    AppWithWatcher fixture;
    const std::string token = "secret-refresh-token-4711";
    (void)set_watcher_refresh_token(fixture.app, token);
    (void)read_refresh_token(fixture.app);
    (void)clear_watcher_refresh_token(fixture.app);
    // The file has just been cleared, so a folder can take its name and make the next write fail.
    std::filesystem::create_directories(home.app_folder() / "watcher_creds.json" / "x");
    (void)set_watcher_refresh_token(fixture.app, token);  // the failure path too

    for (const auto& line : log.raw_lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace
}  // namespace corvane
