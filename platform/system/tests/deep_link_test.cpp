#include "platform/deep_link.hpp"

#include <gtest/gtest.h>

#include "platform/testing/recording_app.hpp"

namespace platform {
namespace {

using testing::RecordingBackend;

const std::vector<std::string> kSchemes{"tallowin"};

struct LinkCase {
    const char* name;
    std::string argument;
    std::optional<std::string> normalised;
};

class NormaliseDeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NormaliseDeepLink, AcceptsOnlyUrisOfTheSchemeInTheirWrittenBackForm) {
    EXPECT_EQ(normalise_deep_link(GetParam().argument, kSchemes), GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseDeepLink,
    ::testing::Values(
        LinkCase{"HostWithToken", "tallowin://reset-password?token=abc", "tallowin://reset-password?token=abc"},
        LinkCase{"KeyAsPath", "tallowin:verify-email?token=x", "tallowin:verify-email?token=x"},
        LinkCase{"SchemeLowerCased", "TALLOWIN://Verify-Email", "tallowin://Verify-Email"},
        LinkCase{"EscapesKept", "tallowin://reset-password?token=a%2Bb%26c", "tallowin://reset-password?token=a%2Bb%26c"},
        LinkCase{"UnreservedEscapesDecodedOthersUpperCased", "tallowin://reset-password?token=a%2bb%7E%41%26",
                 "tallowin://reset-password?token=a%2Bb~A%26"},
        LinkCase{"BlankEncoded", "tallowin://reset-password?token=a b", "tallowin://reset-password?token=a%20b"},
        LinkCase{"Fragment", "tallowin://verify_email/#top", "tallowin://verify_email/#top"},
        LinkCase{"OtherScheme", "https://reset-password?token=abc", std::nullopt},
        LinkCase{"SchemeAsPrefixOnly", "tallowinx://reset-password", std::nullopt},
        LinkCase{"NotAUri", "reset-password", std::nullopt},
        LinkCase{"Option", "--minimized", std::nullopt},
        LinkCase{"BrokenEscape", "tallowin://reset-password?token=%zz", std::nullopt},
        LinkCase{"PortOutOfRange", "tallowin://host:99999/", std::nullopt},
        LinkCase{"StrayByteEncoded", std::string("tallowin://x/\xff"), "tallowin://x/%FF"},
        LinkCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgvCase {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> link;  // the link sent and held, or none
};

class HandleCliArguments : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(HandleCliArguments, ActsOnlyOnASingleLinkAfterTheProgramPath) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    DeepLinkState state(kSchemes);
    state.handle_cli_arguments(app, GetParam().argv);

    EXPECT_EQ(state.current(), GetParam().link);
    const auto events = backend->events();
    if (GetParam().link) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "deep-link://new-url");
        EXPECT_EQ(events[0].second, Json::array({*GetParam().link}));
    } else {
        EXPECT_TRUE(events.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandleCliArguments,
    ::testing::Values(
        ArgvCase{"Link", {"/opt/app", "tallowin://reset-password?token=abc"}, "tallowin://reset-password?token=abc"},
        ArgvCase{"NoArgument", {"/opt/app"}, std::nullopt},
        ArgvCase{"Empty", {}, std::nullopt},
        ArgvCase{"OtherScheme", {"/opt/app", "mailto:ada@example.com"}, std::nullopt},
        ArgvCase{"TwoArguments", {"/opt/app", "tallowin://a", "tallowin://b"}, std::nullopt},
        ArgvCase{"LinkAsProgramPath", {"tallowin://a"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepLinkState, EachAcceptedLinkReplacesTheCurrentOneAndOthersKeepIt) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    DeepLinkState state(kSchemes);
    state.handle_cli_arguments(app, {"/opt/app", "tallowin://a"});
    state.handle_cli_arguments(app, {"/opt/app", "tallowin://b"});
    state.handle_cli_arguments(app, {"/opt/app", "other://c"});
    EXPECT_EQ(state.current(), "tallowin://b");
    EXPECT_EQ(backend->events().size(), 2u);
}

// Answers "plugin:deep-link|get_current" through the plugin as the page would call it.
Json get_current(Plugin& plugin, const App& app) {
    Json answer = "unanswered";
    Request request("get_current", Json::object(), app, "main", "corvane://localhost",
                    [&answer](bool ok, const Json& value) { answer = ok ? value : Json("rejected"); });
    EXPECT_TRUE(plugin.handle("get_current", request));
    return answer;
}

TEST(DeepLinkPlugin, HoldsTheLaunchLinkOfItsOwnCommandLine) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    const Json config = {{"desktop", {{"schemes", {"tallowin"}}}}};
    ASSERT_TRUE(plugin->initialize({app, config, {"/opt/app", "tallowin://verify-email?token=t"}}));

    ASSERT_NE(app.state<DeepLinkState>(), nullptr);
    EXPECT_EQ(get_current(*plugin, app), Json::array({"tallowin://verify-email?token=t"}));
    EXPECT_FALSE(plugin->handle("unknown", Request("unknown", Json::object(), app, "main", "", nullptr)));
}

TEST(DeepLinkPlugin, WithoutALaunchLinkAnswersNull) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    ASSERT_TRUE(plugin->initialize({app, {{"desktop", {{"schemes", {"tallowin"}}}}}, {"/opt/app"}}));
    EXPECT_EQ(get_current(*plugin, app), Json(nullptr));

    // A later start's link becomes current.
    app.state<DeepLinkState>()->handle_cli_arguments(app, {"/opt/app", "tallowin://reset-password"});
    EXPECT_EQ(get_current(*plugin, app), Json::array({"tallowin://reset-password"}));
}

TEST(DeepLinkPlugin, WithoutConfiguredSchemesNoLinkIsTaken) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    ASSERT_TRUE(plugin->initialize({app, nullptr, {"/opt/app", "tallowin://a"}}));
    EXPECT_EQ(get_current(*plugin, app), Json(nullptr));
    EXPECT_TRUE(backend->events().empty());
}

}  // namespace
}  // namespace platform
