// The settings files of the application folder, the API configuration and the
// settings commands with their wake of the watcher supervisor.
#include "lib/settings.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/testing/log_capture.hpp"
#include "recording_app.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TestHome;
using testing::write_text;

// An application with a registered WatcherState whose wake the test watches.
struct AppWithWatcher {
    // Members initialise in declaration order: app is built from backend and wake registers on
    // watcher, so neither pair may be swapped.
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
    std::shared_ptr<WatcherState> watcher = std::make_shared<WatcherState>();
    platform::async::Notifier::Registration wake = watcher->wake.register_waiter();
    // The application is given the same WatcherState that `wake` is registered on. With a separate
    // object, woken() would watch something the writers cannot reach through the application.
    AppWithWatcher() { app.manage(watcher); }
    bool woken() { return wake.try_take(); }
};

// The expected folder lies under XDG_CONFIG_HOME: for a temporary folder T it is
// T/config/<identifier>. The identifier is spelled out, so changing kIdentifier alone fails this
// test.
TEST(AppDataFolder, IsTheConfigurationFolderJoinedWithTheIdentifier) {
    TestHome home;
    AppWithWatcher fixture;
    EXPECT_EQ(*app_data_folder(fixture.app), home.config() / "com.halvernstoke.tallowin");
}

// No HOME, no XDG_CONFIG_HOME and a user without an entry in the password
// database: there is no configuration folder to find.
TEST(AppDataFolder, WhenItCannotBeFoundReadersGiveDefaultsAndWritersAnswerUnknownPath) {
    constexpr uid_t kUserWithoutHome = 54321;
    // Only root may switch to an arbitrary user id, so other users skip the test instead of
    // failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "becoming a user without a home needs root";
    // A password entry for this id could supply a home folder and defeat the setup, so the test
    // stops here if one exists.
    ASSERT_EQ(::getpwuid(kUserWithoutHome), nullptr);
    // Dropping root and unsetting variables cannot be confined to a block, so both happen in a
    // forked child. Only its exit status comes back: a false return, or a crash, fails the
    // expectation.
    EXPECT_TRUE(testing::in_child_process([] {
        // BACKEND_URL and API_KEY go too, otherwise the configuration read below could take its
        // values from the environment and not be the default.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "BACKEND_URL", "API_KEY"}) ::unsetenv(name);
        // The group is changed first, because a process that has given up the root user id may no
        // longer change its group.
        if (::setgid(kUserWithoutHome) != 0 || ::setuid(kUserWithoutHome) != 0) return false;
        AppWithWatcher fixture;
        bool all_held = true;
        // A gtest failure recorded in the child would be lost to the parent, so each failed check
        // is printed to stderr. Later checks still run, and all_held stays false once one has
        // failed.
        const auto check = [&all_held](bool held, const char* what) {
            if (!held) std::fprintf(stderr, "not so: %s\n", what);
            all_held = all_held && held;
        };
        const auto folder = app_data_folder(fixture.app);
        check(!folder && folder.error() == "unknown path", "app_data_folder answers unknown path");
        const ApiConfig config = read_api_config(fixture.app);
        check(config.base_url == default_service_url() && config.api_key.empty(), "api config is the default");
        check(read_refresh_token(fixture.app).empty(), "no refresh token");
        check(!read_monitoring_enabled(fixture.app), "monitoring off");
        // The braced list is built before the loop starts, so every writer has already run when
        // the first result is checked.
        for (const auto& written : {set_monitoring_enabled(fixture.app, true),
                                    set_watcher_refresh_token(fixture.app, "tok"),
                                    clear_watcher_refresh_token(fixture.app)}) {
            check(!written && written.error() == "unknown path", "a writer answers unknown path");
        }
        check(!fixture.woken(), "no writer woke the supervisor");
        return all_held;
    }));
}

// Compares the built-in address with the one in the build settings file, whose path comes from a
// macro. Changing either side alone fails here.
TEST(DefaultServiceUrl, IsTheValueSharedWithTheWebBuild) {
    std::ifstream settings(CORVANE_BUILD_SETTINGS_FILE);
    const auto shared = platform::Json::parse(settings);
    EXPECT_EQ(default_service_url(), shared["default_service_url"].get<std::string>());
    EXPECT_TRUE(default_service_url().starts_with("https://"));
}

// A marker for table rows, replaced by default_service_url() before comparing, so the rows need no
// edit when the address changes.
constexpr const char* kDefault = "(default)";
// In the optional fields nullopt and "" differ: nullopt means no file or an unset variable, "" an
// empty file or a variable set to nothing. `name` becomes part of the gtest name, so it must be
// unique in the table and hold only letters, digits or underscores.
struct ApiConfigCase {
    const char* name;
    std::optional<std::string> config_json;
    std::optional<std::string> backend_url;
    std::optional<std::string> api_key;
    std::string expected_base_url;  // kDefault: the built-in address
    std::string expected_api_key;
};

class ReadApiConfig : public ::testing::TestWithParam<ApiConfigCase> {};

// TestHome comes first so that the file lands in a temporary folder. ScopedEnv unsets a variable
// when given nullopt, which keeps values from the developer's own shell out of the result.
TEST_P(ReadApiConfig, TakesEachFieldFromTheFirstSourceThatHasIt) {
    const auto& c = GetParam();
    TestHome home;
    if (c.config_json) write_text(home.app_folder() / "config.json", *c.config_json);
    ScopedEnv backend_url("BACKEND_URL", c.backend_url);
    ScopedEnv api_key("API_KEY", c.api_key);
    AppWithWatcher fixture;

    const ApiConfig config = read_api_config(fixture.app);
    const std::string expected_url = c.expected_base_url == kDefault ? std::string(default_service_url())
                                                                     : c.expected_base_url;
    EXPECT_EQ(config.base_url, expected_url);
    EXPECT_EQ(config.api_key, c.expected_api_key);
}

// An empty base_url counts as absent without damaging the file: with no BACKEND_URL the default
// address is expected, yet "file-key" from the same file still applies.
const std::string kFileWithKeyOnly = R"({"base_url":"","api_key":"file-key"})";

// The two fields have opposite orders: BACKEND_URL beats the file for the address, while the file
// beats API_KEY for the key. A damaged file supplies neither field. In DuplicateMemberIsDamaged
// the file holds key "k", but "env-key" and the default address are expected.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadApiConfig,
    ::testing::Values(
        ApiConfigCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, kDefault, ""},
        ApiConfigCase{"FileKeyBeatsEnvironmentKey", kFileWithKeyOnly, "https://env.example", "env-key",
                      "https://env.example", "file-key"},
        ApiConfigCase{"EmptyFileUrlGivesDefault", kFileWithKeyOnly, std::nullopt, "env-key", kDefault, "file-key"},
        ApiConfigCase{"EnvironmentUrlBeatsFile", R"({"base_url":"https://file.example"})", "https://env.example",
                      std::nullopt, "https://env.example", ""},
        ApiConfigCase{"BlankUrlIsTakenUntrimmed", R"({"base_url":"https://file.example"})", " ", std::nullopt, " ", ""},
        ApiConfigCase{"EmptyUrlIsIgnored", R"({"base_url":"https://file.example"})", "", std::nullopt,
                      "https://file.example", ""},
        ApiConfigCase{"InvalidUnicodeUrlIsIgnored", std::nullopt, "https://\xFF", std::nullopt, kDefault, ""},
        ApiConfigCase{"EnvironmentKeyWhenFileHasNone", R"({"base_url":"https://file.example"})", std::nullopt,
                      "env-key", "https://file.example", "env-key"},
        ApiConfigCase{"EmptyEnvironmentKey", std::nullopt, std::nullopt, "", kDefault, ""},
        ApiConfigCase{"ArrayOfTwo", R"(["https://file.example","file-key"])", std::nullopt, "env-key",
                      "https://file.example", "file-key"},
        ApiConfigCase{"ArrayOfOne", R"(["https://file.example"])", std::nullopt, std::nullopt, "https://file.example",
                      ""},
        ApiConfigCase{"ArrayOfThreeIsDamaged", R"(["https://file.example","file-key","x"])", std::nullopt, "env-key",
                      kDefault, "env-key"},
        ApiConfigCase{"DuplicateMemberIsDamaged", R"({"base_url":"https://a","base_url":"https://b","api_key":"k"})",
                      std::nullopt, "env-key", kDefault, "env-key"},
        ApiConfigCase{"NullIsDamaged", R"({"base_url":null,"api_key":"k"})", std::nullopt, "env-key", kDefault,
                      "env-key"},
        ApiConfigCase{"ByteOrderMarkIsDamaged", "\xEF\xBB\xBF{\"api_key\":\"k\"}", std::nullopt, "env-key", kDefault,
                      "env-key"},
        ApiConfigCase{"TrailingCommaIsDamaged", R"({"api_key":"k"},)", std::nullopt, "env-key", kDefault, "env-key"},
        ApiConfigCase{"NestedUnknownMemberIsSkipped", R"({"extra":{"base_url":1},"api_key":"k"})", std::nullopt,
                      "env-key", kDefault, "k"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnabledCase {
    const char* name;
    std::optional<std::string> file;
    bool expected;
};

class ReadMonitoringEnabled : public ::testing::TestWithParam<EnabledCase> {};

// The reader and the command are held to the same answer for every row, so they cannot drift
// apart.
TEST_P(ReadMonitoringEnabled, IsTrueOnlyForAnExplicitTrue) {
    TestHome home;
    if (GetParam().file) write_text(home.app_folder() / "monitoring.json", *GetParam().file);
    AppWithWatcher fixture;
    EXPECT_EQ(read_monitoring_enabled(fixture.app), GetParam().expected);
    EXPECT_EQ(get_monitoring_enabled(fixture.app), GetParam().expected);
}

// Only the JSON literal true turns monitoring on; the number 1 and the string "true" give false,
// as damage does. The True row ends in a newline, so trailing whitespace must not count as damage.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadMonitoringEnabled,
    ::testing::Values(EnabledCase{"Missing", std::nullopt, false}, EnabledCase{"True", "{\"enabled\":true}\n", true},
                      EnabledCase{"False", R"({"enabled":false})", false}, EnabledCase{"Empty", "{}", false},
                      EnabledCase{"NumberOne", R"({"enabled":1})", false},
                      EnabledCase{"StringTrue", R"({"enabled":"true"})", false},
                      EnabledCase{"Damaged", R"({"enabled":tru)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnabledSetting, FallbackIsTheWholeDefaultAndWritesReadBack) {
    TestHome home;
    // The folder "deep" does not exist yet, so the first read meets a missing parent as well as a
    // missing file.
    const auto file = home.path() / "deep" / "stay_awake.json";
    EXPECT_TRUE(read_enabled_setting(file, true));  // missing
    // This is valid JSON with the wrong type for the member, and it must lead to the fallback just
    // as broken syntax would.
    write_text(file, R"({"enabled":1})");
    EXPECT_TRUE(read_enabled_setting(file, true));  // damaged
    ASSERT_TRUE(write_enabled_setting(file, false));
    EXPECT_EQ(read_text(file), R"({"enabled":false})");
    // With a fallback of true, the false can only have come from the file just written.
    EXPECT_FALSE(read_enabled_setting(file, true));
}

// TestHome creates neither the config folder nor the application folder, so the first write has to
// create both.
TEST(SetMonitoringEnabled, WritesTheExactBytesCreatingTheFolderAndThenWakes) {
    TestHome home;
    AppWithWatcher fixture;
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, true));
    // The raw text is compared, which also fixes the layout: no spaces and no final newline.
    EXPECT_EQ(read_text(home.app_folder() / "monitoring.json"), R"({"enabled":true})");
    EXPECT_TRUE(fixture.woken());
    EXPECT_TRUE(read_monitoring_enabled(fixture.app));

    // The same value again is written again and wakes again.
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, true));
    // The wake is taken after each write, so every write has to produce its own; a writer that
    // skipped unchanged values would fail here.
    EXPECT_TRUE(fixture.woken());
    ASSERT_TRUE(set_monitoring_enabled(fixture.app, false));
    EXPECT_EQ(read_text(home.app_folder() / "monitoring.json"), R"({"enabled":false})");
    EXPECT_TRUE(fixture.woken());
}

TEST(SetWatcherRefreshToken, TokenReadsBackUnchangedFromAnOwnerOnlyFile) {
    TestHome home;
    AppWithWatcher fixture;
    // The quote, backslash and tab need escaping in JSON, and the other letters take several bytes
    // in UTF-8. An error in escaping or decoding would therefore change the token on its way
    // through the file.
    const std::string token = "a\"b\\c/ünïcödé\tΩ";
    ASSERT_TRUE(set_watcher_refresh_token(fixture.app, token));
    EXPECT_TRUE(fixture.woken());
    EXPECT_EQ(read_refresh_token(fixture.app), token);

    struct stat info{};
    ASSERT_EQ(::stat((home.app_folder() / "watcher_creds.json").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; 0600 leaves read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(set_watcher_refresh_token(fixture.app, ""));  // an empty token is written as it is
    EXPECT_TRUE(fixture.woken());
    // Storing an empty token keeps the file, unlike clearing, which deletes it.
    EXPECT_EQ(read_text(home.app_folder() / "watcher_creds.json"), R"({"refresh_token":""})");
}

TEST(ReadRefreshToken, PlainHandWrittenFileReadsAndDamageGivesEmpty) {
    TestHome home;
    AppWithWatcher fixture;
    EXPECT_EQ(read_refresh_token(fixture.app), "");  // missing
    // Spaces and a final newline differ from what the writer produces, so the reader must parse
    // the JSON and not match a fixed layout.
    write_text(home.app_folder() / "watcher_creds.json", "{ \"refresh_token\": \"tok\" }\n");
    EXPECT_EQ(read_refresh_token(fixture.app), "tok");
    // A repeated member makes the whole file damaged: neither "tok" nor "x" may be picked.
    write_text(home.app_folder() / "watcher_creds.json", R"({"refresh_token":"tok","refresh_token":"x"})");
    EXPECT_EQ(read_refresh_token(fixture.app), "");
}

TEST(ClearWatcherRefreshToken, DeletesTheFileAndWakesAlsoWhenThereIsNone) {
    TestHome home;
    AppWithWatcher fixture;
    // Nothing has been stored yet, so deleting a missing file must count as success and still
    // wake.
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
    // A directory under the file's name makes the write fail even for root, whom permission bits
    // would not stop.
    std::filesystem::create_directories(home.app_folder() / "monitoring.json");
    // The inner folder keeps watcher_creds.json from being empty. A delete that also removes empty
    // directories, as std::filesystem::remove does, would otherwise succeed.
    std::filesystem::create_directories(home.app_folder() / "watcher_creds.json" / "inside");

    auto monitoring = set_monitoring_enabled(fixture.app, true);
    ASSERT_FALSE(monitoring);
    // The expected form is the system's message followed by its error number; 21 is EISDIR on
    // Linux.
    EXPECT_EQ(monitoring.error(), "Is a directory (os error 21)");
    auto token = set_watcher_refresh_token(fixture.app, "tok");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Is a directory (os error 21)");
    auto cleared = clear_watcher_refresh_token(fixture.app);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Is a directory (os error 21)");
    // One look at the end covers the three failed calls above.
    EXPECT_FALSE(fixture.woken());
}

TEST(SettingsWriters, FolderThatCannotBeCreatedAnswersTheSystemText) {
    TestHome home;
    AppWithWatcher fixture;
    // The config path becomes a regular file, so creating the application folder beneath it fails
    // with ENOTDIR, number 20 on Linux.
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
    // When run as root, the folders and the file are handed to the other user, so the file's 0444
    // mode is what refuses the write. Left to root, the private temporary folder would give the
    // same error before the file was reached. As the folder stays writable, a writer that replaced
    // the file by renaming a new one over it would succeed and fail this test.
    for (const auto& path : {home.path(), home.config(), home.app_folder(), file}) {
        ::chown(path.c_str(), testing::kOtherUser, testing::kOtherUser);
    }
    // Root ignores permission bits, so the write runs in a child that has given up root; the
    // parent keeps its rights for the check and cleanup.
    EXPECT_TRUE(testing::in_child_process([] {
        if (!testing::become_other_user()) return false;
        AppWithWatcher fixture;
        const auto written = set_monitoring_enabled(fixture.app, true);
        return !written && written.error() == "Permission denied (os error 13)" && !fixture.woken();
    }));
    // The refused write must also leave the old content whole, neither truncated nor partly
    // replaced.
    EXPECT_EQ(read_text(file), R"({"enabled":false})");
}

// No WatcherState is managed here, so a writer finds nothing to wake. That must not turn a
// successful write or delete into a failure.
TEST(SettingsWriters, WithoutWatcherStateTheyStillSucceed) {
    TestHome home;
    auto backend = std::make_shared<testing::RecordingBackend>();
    const auto app = testing::make_app(backend);
    EXPECT_TRUE(set_monitoring_enabled(app, true));
    EXPECT_TRUE(set_watcher_refresh_token(app, "tok"));
    EXPECT_TRUE(clear_watcher_refresh_token(app));
}

TEST(SettingsWriters, TheTokenNeverReachesALogLine) {
    // The capture starts before the first settings call, so lines from each of them are included.
    platform::testing::LogCapture log("trace");

    TestHome home;
    AppWithWatcher fixture;
    // A long, distinctive value, so that a match in a log line cannot be chance.
    const std::string token = "secret-refresh-token-4711";
    (void)set_watcher_refresh_token(fixture.app, token);
    (void)read_refresh_token(fixture.app);
    (void)clear_watcher_refresh_token(fixture.app);
    // The clear above removed the file, which frees its name for a directory that makes the next
    // write fail.
    std::filesystem::create_directories(home.app_folder() / "watcher_creds.json" / "x");
    (void)set_watcher_refresh_token(fixture.app, token);  // the failure path too

    // Each line is searched on its own, and an offending one is printed with the failure.
    for (const auto& line : log.raw_lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace
}  // namespace corvane
