/*
 * Checks closing the helper window, returning from it to the main window, and the answers about
 * permission to read window names. The functions act on an app over a recording backend, and the
 * tests compare the calls each window received, in order.
 */
#include "window_names.hpp"

#include <gtest/gtest.h>

#include "testing/recording_app.hpp"

namespace corvane {
namespace {

using Calls = std::vector<std::string>;

struct Fixture {
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
};

TEST(CloseWindowNamesWindow, ClosesOnlyTheHelperWindow) {
    Fixture fixture;
    const auto main = fixture.backend->add_window("main");
    const auto helper = fixture.backend->add_window("window-names");
    close_window_names_window(fixture.app);
    EXPECT_EQ(helper->calls, Calls{"close"});
    EXPECT_TRUE(main->calls.empty());

    // This fixture has no windows at all, so the lookup of the helper comes back empty.
    Fixture without_helper;
    close_window_names_window(without_helper.app);  // nothing to close: no failure
}

TEST(ReturnToMainWindow, ClosesTheHelperThenRestoresShowsAndFocusesMain) {
    Fixture fixture;
    const auto main = fixture.backend->add_window("main");
    const auto helper = fixture.backend->add_window("window-names");
    return_to_main_window(fixture.app);
    EXPECT_EQ(helper->calls, Calls{"close"});
    // The order matters as well as the set of calls: the window is restored and shown before it is
    // asked to take the focus.
    EXPECT_EQ(main->calls, (Calls{"unminimize", "show", "set_focus"}));
}

TEST(ReturnToMainWindow, EveryStepIsTriedWhenTheOneBeforeFails) {
    Fixture fixture;
    // A failing window still records its calls, so the full list proves that an error in one step
    // does not end the sequence. No helper exists here either.
    const auto main = fixture.backend->add_window("main", /*failing=*/true);
    return_to_main_window(fixture.app);
    EXPECT_EQ(main->calls, (Calls{"unminimize", "show", "set_focus"}));
}

TEST(WindowNames, AllowedAlwaysAndAskingIsNeverAvailable) {
    Fixture fixture;
    // The second round shows that asking once does not change either answer.
    for (int call = 0; call < 2; ++call) {
        EXPECT_TRUE(window_names_allowed(fixture.app));
        const auto asked = ask_for_window_names(fixture.app);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), "not available on this platform");
    }
    EXPECT_TRUE(fixture.backend->windows().empty());
}

}  // namespace
}  // namespace corvane
