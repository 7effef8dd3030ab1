// The settings files of the application folder and the API configuration.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/recording_app.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TestHome;
using testing::write_text;

struct AppFixture {
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
};

TEST(AppDataFolder, IsTheConfigurationFolderJoinedWithTheIdentifier) {
    TestHome home;
    AppFixture fixture;
    EXPECT_EQ(*app_data_folder(fixture.app), home.config() / "com.halvernstoke.tallowin");
}

TEST(DefaultServiceUrl, IsTheValueSharedWithTheWebBuild) {
    std::ifstream settings(CORVANE_BUILD_SETTINGS_FILE);
    const auto shared = platform::Json::parse(settings);
    EXPECT_EQ(default_service_url(), shared["default_service_url"].get<std::string>());
    EXPECT_TRUE(default_service_url().starts_with("https://"));
}

constexpr const char* default_address = "(default)";
struct ApiConfigCase {
    const char* name;
    std::optional<std::string> config_json;
    std::optional<std::string> backend_url;
    std::optional<std::string> api_key;
    std::string expected_base_url;  // default_address: the built-in address
    std::string expected_api_key;
};

class ReadApiConfig : public ::testing::TestWithParam<ApiConfigCase> {};

TEST_P(ReadApiConfig, TakesEachFieldFromTheFirstSourceThatHasIt) {
    const auto& c = GetParam();
    TestHome home;
    if (c.config_json) write_text(home.app_folder() / "config.json", *c.config_json);
    ScopedEnv backend_url("BACKEND_URL", c.backend_url);
    ScopedEnv api_key("API_KEY", c.api_key);
    AppFixture fixture;

    const ApiConfig config = read_api_config(fixture.app);
    const std::string expected_url = c.expected_base_url == default_address ? std::string(default_service_url())
                                                                     : c.expected_base_url;
    EXPECT_EQ(config.base_url, expected_url);
    EXPECT_EQ(config.api_key, c.expected_api_key);
}

const std::string file_with_key_only = R"({"base_url":"","api_key":"file-key"})";

INSTANTIATE_TEST_SUITE_P(
    Table, ReadApiConfig,
    ::testing::Values(
        ApiConfigCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, default_address, ""},
        ApiConfigCase{"FileKeyBeatsEnvironmentKey", file_with_key_only, "https://env.example", "env-key",
                      "https://env.example", "file-key"},
        ApiConfigCase{"EmptyFileUrlGivesDefault", file_with_key_only, std::nullopt, "env-key", default_address, "file-key"},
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
        ApiConfigCase{"ByteOrderMarkIsDamaged", "\xEF\xBB\xBF{\"api_key\":\"k\"}", std::nullopt, "env-key", default_address,
                      "env-key"},
        ApiConfigCase{"TrailingCommaIsDamaged", R"({"api_key":"k"},)", std::nullopt, "env-key", default_address, "env-key"},
        ApiConfigCase{"NestedUnknownMemberIsSkipped", R"({"extra":{"base_url":1},"api_key":"k"})", std::nullopt,
                      "env-key", default_address, "k"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnabledCase {
    const char* name;
    std::optional<std::string> file;
    bool expected;
};

class ReadMonitoringEnabled : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(ReadMonitoringEnabled, IsTrueOnlyForAnExplicitTrue) {
    TestHome home;
    if (GetParam().file) write_text(home.app_folder() / "monitoring.json", *GetParam().file);
    AppFixture fixture;
    EXPECT_EQ(read_monitoring_enabled(fixture.app), GetParam().expected);
    EXPECT_EQ(get_monitoring_enabled(fixture.app), GetParam().expected);
}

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
    write_text(home.app_folder() / "watcher_creds.json", R"({"refresh_token":"tok","refresh_token":"x"})");
    EXPECT_EQ(read_refresh_token(fixture.app), "");
}

}  // namespace
}  // namespace corvane
