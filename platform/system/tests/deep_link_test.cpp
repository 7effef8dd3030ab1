/*
 * Follows a deep link from the command line to the page. The first table gives normalise_deep_link
 * one argument at a time and compares the text it writes back, or its refusal. The second hands
 * whole argument vectors to a DeepLinkState, which holds the accepted link and announces it as an
 * event. The plugin tests then run the same path through initialize and read the held link with
 * get_current, so initialize has to come first. A RecordingBackend behind each app collects the
 * events, which lets a test check what was sent as well as what is held.
 */
#include "platform/system/deep_link.hpp"

#include <gtest/gtest.h>

#include "platform/testing/recording_app.hpp"

namespace platform {
namespace {

using testing::RecordingBackend;

const std::vector<std::string> link_schemes{"myapp"};

// The name becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits and underscores only.
struct LinkCase {
    const char* name;
    std::string argument;
    // Nothing means that the argument must be refused, which differs from an accepted link that
    // comes back unchanged.
    std::optional<std::string> normalised;
};

class NormaliseDeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NormaliseDeepLink, AcceptsOnlyUrisOfTheSchemeInTheirWrittenBackForm) {
    EXPECT_EQ(normalise_deep_link(GetParam().argument, link_schemes), GetParam().normalised);
}

// Escapes show the rule best: in a%2bb%7E%41%26 the %2b only gains upper-case digits, while %7E
// and %41 turn into ~ and A because unreserved characters need no escape. In myapp:/..//x,
// resolving the dots would leave //x, which would read as a host, so no written form exists. The
// nul case needs its explicit length of 20: built from the bare literal, the string would end
// after token=a and be a valid link.
INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseDeepLink,
    ::testing::Values(
        LinkCase{"HostWithToken", "myapp://reset-password?token=abc", "myapp://reset-password?token=abc"},
        LinkCase{"KeyAsPath", "myapp:verify-email?token=x", "myapp:verify-email?token=x"},
        LinkCase{"SchemeLowerCased", "MYAPP://Verify-Email", "myapp://Verify-Email"},
        LinkCase{"EscapesKept", "myapp://reset-password?token=a%2Bb%26c", "myapp://reset-password?token=a%2Bb%26c"},
        LinkCase{"UnreservedEscapesDecodedOthersUpperCased", "myapp://reset-password?token=a%2bb%7E%41%26",
                 "myapp://reset-password?token=a%2Bb~A%26"},
        LinkCase{"BlankEncoded", "myapp://reset-password?token=a b", "myapp://reset-password?token=a%20b"},
        LinkCase{"Fragment", "myapp://verify_email/#top", "myapp://verify_email/#top"},
        LinkCase{"OtherScheme", "https://reset-password?token=abc", std::nullopt},
        LinkCase{"SchemeAsPrefixOnly", "myappx://reset-password", std::nullopt},
        LinkCase{"NotAUri", "reset-password", std::nullopt}, LinkCase{"Option", "--minimized", std::nullopt},
        LinkCase{"BrokenEscape", "myapp://reset-password?token=%zz", std::nullopt},
        LinkCase{"PortOutOfRange", "myapp://host:99999/", std::nullopt},
        LinkCase{"StrayByteEncoded", std::string("myapp://x/\xff"), "myapp://x/%FF"},
        LinkCase{"NoWrittenForm", "myapp:/..//x", std::nullopt},
        LinkCase{"HostEscapeWrittenBackBare", "myapp://a%25b/", std::nullopt},
        LinkCase{"HostEscapeThatWouldStartAFragment", "myapp://a%23b", std::nullopt},
        LinkCase{"NulCutsNothingShort", std::string("myapp://x?token=a\0b", 20), std::nullopt},
        LinkCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgvCase {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> link;  // the link sent and held, or none
};

class HandleCliArguments : public ::testing::TestWithParam<ArgvCase> {};

// Every case starts with a fresh state and backend, so at most one event can appear, and a refused
// vector must leave both the state and the event list empty.
TEST_P(HandleCliArguments, ActsOnlyOnASingleLinkAfterTheProgramPath) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    DeepLinkState state(link_schemes);
    state.handle_cli_arguments(app, GetParam().argv);

    EXPECT_EQ(state.current(), GetParam().link);
    const auto events = backend->events();
    if (GetParam().link) {
        // Has to stop the test on a mismatch, since the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "deep-link://new-url");
        // The event carries an array even for a single link, the same shape that get_current
        // answers.
        EXPECT_EQ(events[0].second, Json::array({*GetParam().link}));
    } else {
        EXPECT_TRUE(events.empty());
    }
}

// The first element is the program path, so a link standing there is not taken. Two arguments are
// refused although each would be a valid link alone, and an empty vector must be handled without
// reading a first element.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleCliArguments,
    ::testing::Values(
        ArgvCase{"Link", {"/opt/app", "myapp://reset-password?token=abc"}, "myapp://reset-password?token=abc"},
        ArgvCase{"NoArgument", {"/opt/app"}, std::nullopt}, ArgvCase{"Empty", {}, std::nullopt},
        ArgvCase{"OtherScheme", {"/opt/app", "mailto:ada@example.com"}, std::nullopt},
        ArgvCase{"TwoArguments", {"/opt/app", "myapp://a", "myapp://b"}, std::nullopt},
        ArgvCase{"LinkAsProgramPath", {"myapp://a"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepLinkState, EachAcceptedLinkReplacesTheCurrentOneAndOthersKeepIt) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    DeepLinkState state(link_schemes);
    state.handle_cli_arguments(app, {"/opt/app", "myapp://a"});
    state.handle_cli_arguments(app, {"/opt/app", "myapp://b"});
    state.handle_cli_arguments(app, {"/opt/app", "other://c"});
    EXPECT_EQ(state.current(), "myapp://b");
    EXPECT_EQ(backend->events().size(), 2u);
}

// Answers "plugin:deep-link|get_current" through the plugin as the page would call it.
Json get_current(Plugin& plugin, const App& app) {
    // Stays in place if the plugin never replies, so a missing reply can be told from a rejection.
    // The callback writes to this local variable, so the reply must come before this function
    // returns.
    Json answer = "unanswered";
    Request request("get_current", Json::object(), app, "main", "app://localhost",
                    [&answer](bool ok, const Json& value) { answer = ok ? value : Json("rejected"); });
    EXPECT_TRUE(plugin.handle("get_current", request));
    return answer;
}

TEST(DeepLinkPlugin, HoldsTheLaunchLinkOfItsOwnCommandLine) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    // The accepted schemes are listed under desktop.schemes.
    const Json config = {{"desktop", {{"schemes", {"myapp"}}}}};
    ASSERT_TRUE(plugin->initialize({app, config, {"/opt/app", "myapp://verify-email?token=t"}}));

    ASSERT_NE(app.state<DeepLinkState>(), nullptr);
    EXPECT_EQ(get_current(*plugin, app), Json::array({"myapp://verify-email?token=t"}));
    // For a command it does not know, handle returns false; the request has no reply function, so
    // the return value is all that counts here.
    EXPECT_FALSE(plugin->handle("unknown", Request("unknown", Json::object(), app, "main", "", nullptr)));
}

TEST(DeepLinkPlugin, WithoutALaunchLinkAnswersNull) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    ASSERT_TRUE(plugin->initialize({app, {{"desktop", {{"schemes", {"myapp"}}}}}, {"/opt/app"}}));
    EXPECT_EQ(get_current(*plugin, app), Json(nullptr));

    // A later start's link becomes current.
    app.state<DeepLinkState>()->handle_cli_arguments(app, {"/opt/app", "myapp://reset-password"});
    // The answer follows the state at the time of the call and is not fixed at initialize.
    EXPECT_EQ(get_current(*plugin, app), Json::array({"myapp://reset-password"}));
}

TEST(DeepLinkPlugin, WithoutConfiguredSchemesNoLinkIsTaken) {
    auto backend = std::make_shared<RecordingBackend>();
    const auto app = testing::make_app(backend);
    auto plugin = deep_link_plugin();
    ASSERT_TRUE(plugin->initialize({app, nullptr, {"/opt/app", "myapp://a"}}));
    EXPECT_EQ(get_current(*plugin, app), Json(nullptr));
    EXPECT_TRUE(backend->events().empty());
}

}  // namespace
}  // namespace platform
