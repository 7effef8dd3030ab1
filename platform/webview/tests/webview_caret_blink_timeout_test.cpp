/*
 * Checks the caret blink timeout with time points passed in by hand, so no test waits and no real
 * timer runs. The rule answers each call with the Change the caller has to apply, and its deadline
 * says when a timer is next wanted. Attending the window arms that deadline, input moves it, a
 * timer at or after it makes the caret steady, and leaving clears it. The steps of a test share
 * one rule and one clock, so their order matters.
 */
#include <gtest/gtest.h>

#include "caret_blink_timeout.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Change = CaretBlinkTimeout::Change;

// A rule with a 10 s timeout on a clock that the test moves.
struct CaretBlinkTimeoutTest : ::testing::Test {
    CaretBlinkTimeout rule{10s};
    CaretBlinkTimeout::Clock::time_point now{};

    Change wait_and_fire(std::chrono::milliseconds wait) {
        now += wait;
        return rule.timer_fired(now);
    }
};

TEST_F(CaretBlinkTimeoutTest, NoTimerWhileTheWindowIsNotAttended) {
    EXPECT_FALSE(rule.deadline());
    EXPECT_EQ(rule.input(now), Change::none);
    EXPECT_FALSE(rule.deadline()) << "input into an unattended window arms nothing";
    EXPECT_EQ(wait_and_fire(60s), Change::none);
    EXPECT_FALSE(rule.steady());
}

TEST_F(CaretBlinkTimeoutTest, TheCaretTurnsSteadyAfterTheTimeoutWithoutInput) {
    rule.set_attended(true, now);
    ASSERT_EQ(rule.deadline(), now + 10s);
    EXPECT_EQ(wait_and_fire(9999ms), Change::none) << "an early timer changes nothing";
    EXPECT_EQ(wait_and_fire(1ms), Change::make_steady);
    EXPECT_TRUE(rule.steady());
    EXPECT_FALSE(rule.deadline()) << "a steady caret needs no timer";
    EXPECT_EQ(wait_and_fire(60s), Change::none);
}

TEST_F(CaretBlinkTimeoutTest, InputPushesTheTimeoutLaterAndBringsBlinkingBack) {
    rule.set_attended(true, now);
    now += 6s;
    EXPECT_EQ(rule.input(now), Change::none);
    // Attended at 0 s with input at 6 s, the deadline is 16 s. This firing comes at 10 s, so it
    // changes nothing and 6 s remain.
    EXPECT_EQ(wait_and_fire(4s), Change::none) << "the timer armed for the first deadline finds a later one";
    ASSERT_EQ(rule.deadline(), now + 6s);
    EXPECT_EQ(wait_and_fire(6s), Change::make_steady);

    now += 30s;
    EXPECT_EQ(rule.input(now), Change::resume_blinking);
    EXPECT_FALSE(rule.steady());
    EXPECT_EQ(rule.deadline(), now + 10s) << "blinking again, for another timeout";
    EXPECT_EQ(rule.input(now), Change::none) << "a second press changes nothing more";
}

TEST_F(CaretBlinkTimeoutTest, LeavingTheWindowDropsTheTimerAndGivesBlinkingBack) {
    struct Case {
        const char* what;
        bool steady_first;
        Change on_leaving;
    };
    const Case cases[] = {
        {"left while blinking", false, Change::none},
        {"left while steady", true, Change::resume_blinking},
    };
    for (const auto& c : cases) {
        // These locals hide the fixture's members, so each case starts with a fresh rule at time
        // zero.
        CaretBlinkTimeout rule{10s};
        CaretBlinkTimeout::Clock::time_point now{};
        rule.set_attended(true, now);
        if (c.steady_first) {
            ASSERT_EQ(rule.timer_fired(now + 10s), Change::make_steady) << c.what;
        }
        // In the blinking case the 10 s deadline has passed, but no timer_fired call reported it.
        // The caret therefore still counts as blinking, and leaving has nothing to undo.
        now += 12s;
        EXPECT_EQ(rule.set_attended(false, now), c.on_leaving) << c.what;
        EXPECT_FALSE(rule.deadline()) << c.what;
        EXPECT_EQ(rule.timer_fired(now + 60s), Change::none) << c.what;
        EXPECT_EQ(rule.set_attended(false, now), Change::none) << c.what;

        now += 60s;
        EXPECT_EQ(rule.set_attended(true, now), Change::none) << c.what;
        EXPECT_EQ(rule.deadline(), now + 10s) << c.what << ": a new timeout from coming back";
    }
}

}  // namespace
}  // namespace platform
