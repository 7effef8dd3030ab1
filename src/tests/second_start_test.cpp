/*
 * Checks what a running program does when it is started a second time: the new start's arguments,
 * directory and activation token go to focus_main_on_second_instance, and a recording backend
 * shows the outcome. A single link of the registered scheme must come out as an event for the
 * page, while the main window is focused whether or not a link was found. Each test builds its own
 * backend, so recorded events and window calls start empty.
 */
#include "second_start.hpp"

#include <gtest/gtest.h>

#include "platform/system/deep_link.hpp"
#include "testing/recording_app.hpp"

namespace corvane {
namespace {

using Calls = std::vector<std::string>;

struct Fixture {
    // Declared before the app because members are initialised in declaration order and make_app
    // needs the backend.
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
    Fixture() { app.manage(std::make_shared<platform::DeepLinkState>(std::vector<std::string>{"tallowin"})); }
};

TEST(FocusMainOnSecondInstance, ValidLinkReachesThePageAndMainIsFocusedOnly) {
    Fixture fixture;
    const auto main = fixture.backend->add_window("main");
    focus_main_on_second_instance(fixture.app, {"/opt/corvane", "tallowin://reset-password?token=abc"}, "/home", "");

    // Stops the test when no event was recorded, since the lines below index the first one.
    ASSERT_EQ(fixture.backend->events().size(), 1u);
    EXPECT_EQ(fixture.backend->events()[0].first, "deep-link://new-url");
    EXPECT_EQ(fixture.backend->events()[0].second, platform::Json::array({"tallowin://reset-password?token=abc"}));
    EXPECT_EQ(main->calls, Calls{"set_focus"});  // not shown, not restored
}

TEST(FocusMainOnSecondInstance, AnythingButOneLinkOfTheSchemeOnlyFocuses) {
    // In turn: no link at all, a foreign scheme, text that is no URL, and two links of the right
    // scheme, which are refused together rather than the first being taken.
    for (const auto& args : std::vector<std::vector<std::string>>{{"/opt/corvane"},
                                                                  {"/opt/corvane", "https://reset-password?token=abc"},
                                                                  {"/opt/corvane", "not a url"},
                                                                  {"/opt/corvane", "tallowin://a", "tallowin://b"}}) {
        Fixture fixture;
        const auto main = fixture.backend->add_window("main");
        focus_main_on_second_instance(fixture.app, args, "/", "");
        EXPECT_TRUE(fixture.backend->events().empty()) << args.size();
        EXPECT_EQ(main->calls, Calls{"set_focus"});
    }
}

TEST(FocusMainOnSecondInstance, WithoutDeepLinkStateOrMainWindowNothingFails) {
    auto backend = std::make_shared<testing::RecordingBackend>();
    const auto app = testing::make_app(backend);
    // The token is given although there is no window to focus, so that path too must cope with a
    // missing main window.
    focus_main_on_second_instance(app, {"/opt/corvane", "tallowin://a"}, "/", "launcher-token");
    EXPECT_TRUE(backend->events().empty());
}

// The launcher's token goes with the focus request (without one the focus is
// asked for as above), and the link still reaches the page.
TEST(FocusMainOnSecondInstance, TheSecondStartsActivationTokenGoesWithTheFocus) {
    Fixture fixture;
    const auto main = fixture.backend->add_window("main");
    focus_main_on_second_instance(fixture.app, {"/opt/corvane", "tallowin://a"}, "/",
                                  "gnome-shell-7-host-corvane-1_TIME42");
    EXPECT_EQ(fixture.backend->events().size(), 1u);
    // The recorder appends the token to the call's name; the exact list also shows that no plain
    // set_focus is made besides it.
    EXPECT_EQ(main->calls, Calls{"set_focus_with_activation_token:gnome-shell-7-host-corvane-1_TIME42"});
}

}  // namespace
}  // namespace corvane
