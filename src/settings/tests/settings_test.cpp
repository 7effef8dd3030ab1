// The settings files of the application folder and the API configuration.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>

#include "platform/testing/log_capture.hpp"
#include "platform/testing/processes.hpp"
#include "settings/settings_file.hpp"
#include "testing/recording_app.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TestHome;
using testing::write_text;

// Member order matters: backend is initialised first because the initialiser of app passes it to
// make_app.
struct AppFixture {
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
};

TEST(AppDataFolder, IsTheConfigurationFolderJoinedWithTheIdentifier) {
    TestHome home;
    AppFixture fixture;
    // The identifier is spelled out here, so changing it in the program fails this test; under a
    // new folder name, settings already stored would no longer be found.
    EXPECT_EQ(*app_data_folder(fixture.app), home.config() / "com.halvernstoke.tallowin");
}

TEST(DefaultServiceUrl, IsTheValueSharedWithTheWebBuild) {
    // The expected address is read from the build settings when the test runs, not repeated here,
    // so a change made on one side only is caught.
    std::ifstream settings(CORVANE_BUILD_SETTINGS_FILE);
    const auto shared = platform::Json::parse(settings);
    EXPECT_EQ(default_service_url(), shared["default_service_url"].get<std::string>());
    EXPECT_TRUE(default_service_url().starts_with("https://"));
}

// A marker for the table below; the test body replaces it with default_service_url() before
// comparing.
constexpr const char* default_address = "(default)";
// For the three inputs, nullopt means no file or an unset variable, while "" means an empty file
// or a variable set to nothing. The cases need both, since a set but empty variable must act like
// an unset one.
struct ApiConfigCase {
    const char* name;
    std::optional<std::string> config_json;
    std::optional<std::string> backend_url;
    std::optional<std::string> api_key;
    std::string expected_base_url;  // default_address: the built-in address
    std::string expected_api_key;
};

// The instantiation prefix makes this suite Table/ReadApiConfig, so the plain TEST further down
// can use the name ReadApiConfig too.
class ReadApiConfig : public ::testing::TestWithParam<ApiConfigCase> {};

// The two fields rank their sources differently. The address comes from BACKEND_URL, then the
// file, then the built-in default; the key comes from the file, then API_KEY, then stays empty. An
// empty value counts as missing and passes the choice on.
TEST_P(ReadApiConfig, TakesEachFieldFromTheFirstSourceThatHasIt) {
    const auto& c = GetParam();
    TestHome home;
    if (c.config_json) write_text(home.app_folder() / "config.json", *c.config_json);
    // Both variables are set or cleared in every case, so values from the environment the tests
    // run in cannot leak into the result. The guards must live until read_api_config has returned.
    ScopedEnv backend_url("BACKEND_URL", c.backend_url);
    ScopedEnv api_key("API_KEY", c.api_key);
    AppFixture fixture;

    const ApiConfig config = read_api_config(fixture.app);
    const std::string expected_url =
        c.expected_base_url == default_address ? std::string(default_service_url()) : c.expected_base_url;
    EXPECT_EQ(config.base_url, expected_url);
    EXPECT_EQ(config.api_key, c.expected_api_key);
}

// The address is present but empty, so it must not hide the next source: with BACKEND_URL set that
// address wins, without it the default does, and the file's key is used both times.
const std::string file_with_key_only = R"({"base_url":"","api_key":"file-key"})";

// A damaged file loses all its fields, not just the bad one. In NullIsDamaged the key "k" is well
// formed, yet the result is "env-key" because the null address spoils the file. In
// NestedUnknownMemberIsSkipped the numeric base_url sits inside "extra", so it is not the field
// and "k" still counts. A single space is not empty, so BlankUrlIsTakenUntrimmed keeps it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadApiConfig,
    ::testing::Values(
        ApiConfigCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, default_address, ""},
        ApiConfigCase{"FileKeyBeatsEnvironmentKey", file_with_key_only, "https://env.example", "env-key",
                      "https://env.example", "file-key"},
        ApiConfigCase{"EmptyFileUrlGivesDefault", file_with_key_only, std::nullopt, "env-key", default_address,
                      "file-key"},
        ApiConfigCase{"EnvironmentUrlBeatsFile", R"({"base_url":"https://file.example"})", "https://env.example",
                      std::nullopt, "https://env.example", ""},
        ApiConfigCase{"BlankUrlIsTakenUntrimmed", R"({"base_url":"https://file.example"})", " ", std::nullopt, " ", ""},
        ApiConfigCase{"EmptyUrlIsIgnored", R"({"base_url":"https://file.example"})", "", std::nullopt,
                      "https://file.example", ""},
        ApiConfigCase{"InvalidUnicodeUrlIsIgnored", std::nullopt, "https://\xFF", std::nullopt, default_address, ""},
        ApiConfigCase{"EnvironmentKeyWhenFileHasNone", R"({"base_url":"https://file.example"})", std::nullopt,
                      "env-key", "https://file.example", "env-key"},
        ApiConfigCase{"EmptyEnvironmentKey", std::nullopt, std::nullopt, "", default_address, ""},
        ApiConfigCase{"ArrayOfTwo", R"(["https://file.example","file-key"])", std::nullopt, "env-key",
                      "https://file.example", "file-key"},
        ApiConfigCase{"ArrayOfOne", R"(["https://file.example"])", std::nullopt, std::nullopt, "https://file.example",
                      ""},
        ApiConfigCase{"ArrayOfThreeIsDamaged", R"(["https://file.example","file-key","x"])", std::nullopt, "env-key",
                      default_address, "env-key"},
        ApiConfigCase{"DuplicateMemberIsDamaged", R"({"base_url":"https://a","base_url":"https://b","api_key":"k"})",
                      std::nullopt, "env-key", default_address, "env-key"},
        ApiConfigCase{"NullIsDamaged", R"({"base_url":null,"api_key":"k"})", std::nullopt, "env-key", default_address,
                      "env-key"},
        ApiConfigCase{"ByteOrderMarkIsDamaged", "\xEF\xBB\xBF{\"api_key\":\"k\"}", std::nullopt, "env-key",
                      default_address, "env-key"},
        ApiConfigCase{"TrailingCommaIsDamaged", R"({"api_key":"k"},)", std::nullopt, "env-key", default_address,
                      "env-key"},
        ApiConfigCase{"NestedUnknownMemberIsSkipped", R"({"extra":{"base_url":1},"api_key":"k"})", std::nullopt,
                      "env-key", default_address, "k"}),
    [](const auto& info) { return std::string(info.param.name); });

// Puts the file a case of the shared config.json table describes at `file`.
void make_config_file(const std::filesystem::path& file, const platform::Json& description) {
    // A null description stands for a missing file.
    if (description.is_null()) return;
    const std::string kind = description.value("kind", "file");
    if (kind == "fifo") {
        // A fatal assertion returns from this helper alone; the calling test goes on with the
        // case.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "folder") {
        std::filesystem::create_directory(file);
    } else if (kind == "link" && description.contains("to")) {
        // The target is used as given and need not exist. This branch must come before the plain
        // link branch, which expects a "text" member instead.
        std::filesystem::create_symlink(description["to"].get<std::string>(), file);
    } else if (kind == "link") {
        // The content goes into a regular file beside the link, so the reader reaches it only by
        // following the link.
        const auto target = file.parent_path() / "linked-config.json";
        write_text(target, description["text"].get<std::string>());
        std::filesystem::create_symlink(target, file);
    } else if (description.contains("hex")) {
        // Hex carries bytes that a JSON string cannot hold, such as invalid UTF-8. Two digits make
        // one byte: "7b7d" becomes "{}". An odd last digit is ignored.
        const std::string hex = description["hex"];
        std::string bytes;
        for (size_t at = 0; at + 1 < hex.size(); at += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        write_text(file, bytes);
    } else {
        std::string text = description["text"];
        // Pads with spaces up to pad_to and never shortens the text. Trailing spaces are JSON
        // white space, so padding changes the size but not the meaning: "{}" with a pad_to of 100
        // gets 98 spaces.
        text.resize(std::max<size_t>(text.size(), description.value("pad_to", size_t{0})), ' ');
        write_text(file, text);
    }
}

// One table of config.json cases, shared with the test of the start script's
// own reader (scripts/configured-base-url.mjs): a change of the rule on
// either side fails one of the two tests.
TEST(ReadApiConfig, TakesFromConfigJsonWhatTheSharedTableSays) {
    std::ifstream shared(CORVANE_CONFIG_JSON_CASES);
    const auto table = platform::Json::parse(shared);
    // With an empty table the loop would check nothing and the test would still pass.
    ASSERT_FALSE(table["cases"].empty());
    // BACKEND_URL outranks the file, so it must be unset for the file's address to show.
    ScopedEnv backend_url("BACKEND_URL", std::nullopt);
    ScopedEnv api_key("API_KEY", std::nullopt);
    // Array files are decoded by position, so base_url has to come first here.
    constexpr settings_file::Field api_config_fields[] = {{"base_url", settings_file::FieldKind::string},
                                                          {"api_key", settings_file::FieldKind::string}};
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // A fresh home for each case: creating a FIFO, folder or link fails where the previous
        // case left a file of that name.
        TestHome home;
        // Creating a FIFO, a link or a single folder does not create the parent folders.
        std::filesystem::create_directories(home.app_folder());
        const auto file = home.app_folder() / "config.json";
        make_config_file(file, c["file"]);
        AppFixture fixture;
        // An empty address in the table means the built-in default is expected.
        const std::string base_url = c["base_url"];
        EXPECT_EQ(read_api_config(fixture.app).base_url, base_url.empty() ? default_service_url() : base_url);
        // The address alone cannot tell a refused file from an accepted one without an address:
        // "{}" is read and a damaged file is not, yet both give the default. This check separates
        // them.
        EXPECT_EQ(settings_file::read_json_file(file, api_config_fields).has_value(), c["read"].get<bool>());
    }
}

struct EnabledCase {
    const char* name;
    std::optional<std::string> file;
    bool expected;
};

class ReadMonitoringEnabled : public ::testing::TestWithParam<EnabledCase> {};

// Both functions are asked about the same file, so they cannot come to differ unnoticed.
TEST_P(ReadMonitoringEnabled, IsTrueOnlyForAnExplicitTrue) {
    TestHome home;
    if (GetParam().file) write_text(home.app_folder() / "monitoring.json", *GetParam().file);
    AppFixture fixture;
    EXPECT_EQ(read_monitoring_enabled(fixture.app), GetParam().expected);
    EXPECT_EQ(get_monitoring_enabled(fixture.app), GetParam().expected);
}

// A missing file, a missing field, a wrong type and cut-off JSON all end as false: monitoring is
// on only when the file clearly says so.
INSTANTIATE_TEST_SUITE_P(Table, ReadMonitoringEnabled,
                         ::testing::Values(EnabledCase{"Missing", std::nullopt, false},
                                           EnabledCase{"True", "{\"enabled\":true}\n", true},
                                           EnabledCase{"False", R"({"enabled":false})", false},
                                           EnabledCase{"Empty", "{}", false},
                                           EnabledCase{"NumberOne", R"({"enabled":1})", false},
                                           EnabledCase{"StringTrue", R"({"enabled":"true"})", false},
                                           EnabledCase{"Damaged", R"({"enabled":tru)", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fallback passed in is true throughout, so a true answer shows the fallback at work and the
// final false can only come from the file just written. The write also replaces the damaged
// content left by the step before.
TEST(EnabledSetting, FallbackIsTheWholeDefaultAndWritesReadBack) {
    TestHome home;
    const auto file = home.path() / "deep" / "stay_awake.json";
    EXPECT_TRUE(read_enabled_setting(file, true));  // missing
    write_text(file, R"({"enabled":1})");
    EXPECT_TRUE(read_enabled_setting(file, true));  // damaged
    ASSERT_TRUE(write_enabled_setting(file, false));
    EXPECT_EQ(read_text(file), R"({"enabled":false})");
    EXPECT_FALSE(read_enabled_setting(file, true));
}

TEST(ReadRefreshToken, PlainHandWrittenFileReadsAndDamageGivesEmpty) {
    TestHome home;
    AppFixture fixture;
    EXPECT_EQ(read_refresh_token(fixture.app), "");  // missing
    write_text(home.app_folder() / "watcher_creds.json", "{ \"refresh_token\": \"tok\" }\n");
    EXPECT_EQ(read_refresh_token(fixture.app), "tok");
    // The field appears twice, so neither value is taken and the token reads as empty.
    write_text(home.app_folder() / "watcher_creds.json", R"({"refresh_token":"tok","refresh_token":"x"})");
    EXPECT_EQ(read_refresh_token(fixture.app), "");
}

// A reader never waits and never takes more than a settings file can hold:
// whatever is not a small regular file reads as the default, at once.
TEST(SettingsReaders, FifoDeviceFolderOrOversizeFileReadsAsTheDefaultAtOnce) {
    struct Case {
        const char* name;
        // Each case has a lambda of its own type; std::function lets them share one array.
        std::function<void(const std::filesystem::path&)> make;
        bool warns;  // a file too large to be a settings file is worth a WARN
    };
    const Case cases[] = {
        {"FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"endless device", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }, false},
        {"folder", [](const auto& file) { std::filesystem::create_directory(file); }, false},
        // Sparse, and over the child's memory limit: a reader that took it
        // whole would fail there, however fast the machine reads.
        {"4 GiB file",
         [](const auto& file) {
             // The head is complete JSON with values other than the defaults, so a reader that
             // took only the first bytes would be caught as well. Growing the file then fills the
             // rest with zero bytes. The shift is done on uintmax_t because 4 << 30 does not fit
             // in a 32-bit int.
             write_text(file, "{\"enabled\":true,\"base_url\":\"x\"}");
             std::filesystem::resize_file(file, std::uintmax_t{4} << 30);
         },
         true},
        {"just over the cap",
         [](const auto& file) { write_text(file, R"({"enabled":true,"x":")" + std::string(64 * 1024, 'x') + "\"}"); },
         true},
    };
    for (const auto& c : cases) {
        TestHome home;
        AppFixture fixture;
        std::filesystem::create_directories(home.app_folder());
        // The same object is put under all three names, so each of the three readers meets it.
        for (const char* name : {"config.json", "monitoring.json", "stay_awake.json"}) c.make(home.app_folder() / name);
        // Three small reads take milliseconds; a reader that waits or reads
        // without end never comes back (the alarm and the memory limit below),
        // and one that reads all 4 GiB before it gives up takes far longer
        // than a loaded machine needs for three small files.
        const auto read_defaults_quickly = [&] {
            const auto started = std::chrono::steady_clock::now();
            // The defaults differ on purpose of the check: monitoring must be false and stay_awake
            // must give its fallback, true. The && stops at the first wrong answer, which already
            // fails the case.
            const bool defaults = read_api_config(fixture.app).base_url == default_service_url() &&
                                  !read_monitoring_enabled(fixture.app) &&
                                  read_enabled_setting(home.app_folder() / "stay_awake.json", true);
            return defaults && std::chrono::steady_clock::now() - started < platform::testing::patience;
        };
        // First in a child with an alarm and a memory limit, so a reader that
        // blocks or reads without end fails the test instead of hanging it.
        ASSERT_TRUE(platform::testing::in_child_process([&] {
            ::alarm(2 * platform::testing::patience.count());
            // Soft and hard limit are both 1 GiB of address space, a quarter of the large file.
            // The limit and the alarm stay with the process that sets them, which is why they are
            // set in the child. The alarm takes seconds, so patience has to be counted in seconds.
            const rlimit memory{1u << 30, 1u << 30};
            ::setrlimit(RLIMIT_AS, &memory);
            return read_defaults_quickly();
        })) << c.name;
        // The readers run again in this process so that their log lines can be captured and
        // counted.
        platform::testing::LogCapture log;
        EXPECT_TRUE(read_defaults_quickly()) << c.name;
        // Each of the three reads logs one line for an oversize file, hence 3; the other kinds are
        // refused silently.
        EXPECT_EQ(log.take("settings").size(), c.warns ? 3u : 0u) << c.name;
    }
    // A file at the cap is still read.
    TestHome home;
    write_text(home.app_folder() / "monitoring.json",
               R"({"enabled":true,"x":")" + std::string(64 * 1024 - 24, 'x') + "\"}");
    AppFixture fixture;
    // The default is false, so true proves that the file was read.
    EXPECT_TRUE(read_monitoring_enabled(fixture.app));
}

// Settings are the user's own: the folder is made 0700 and the files 0600,
// whatever the umask.
TEST(SettingsWriters, MakeTheFolderAndFilesOwnerOnly) {
    TestHome home;
    AppFixture fixture;
    // Under this umask, a folder created with 0777 would end as 0755 and a file created with 0666
    // as 0644, so the checks below fail for a writer that leaves the modes to the umask.
    const mode_t old_umask = ::umask(022);
    const auto stored = store_monitoring_enabled(fixture.app, true);
    const auto token = store_refresh_token(fixture.app, "t");
    ASSERT_TRUE(write_enabled_setting(home.app_folder() / "stay_awake.json", true));
    ::umask(old_umask);
    ASSERT_TRUE(stored && token);
    const auto mode = [](const std::filesystem::path& path) {
        // The structure starts zeroed, so a failed stat gives mode 0, which matches neither
        // expected value. The mask drops the file type: 0100600 becomes 0600.
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(home.app_folder()), 0700u);
    for (const char* name : {"monitoring.json", "watcher_creds.json", "stay_awake.json"}) {
        EXPECT_EQ(mode(home.app_folder() / name), 0600u) << name;
    }
}

}  // namespace
}  // namespace corvane
