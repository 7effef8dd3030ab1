// The host's reaction to run events: which events touch the window-names window,
// and the exit operations with the states that setup registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/log_capture.hpp"
#include "platform/testing/power_fake.hpp"
#include "platform/testing/recording_app.hpp"
#include "run.hpp"
#include "stay_awake/stay_awake.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {
namespace {

using platform::RunEvent;
using platform::RunEventKind;
using platform::testing::RecordingBackend;

// The exit operations in the order they ran, from their DEBUG lines.
std::vector<std::string> exit_operations(const platform::testing::LogCapture& log) {
    std::vector<std::string> operations;
    for (const auto& line : log.raw_lines()) {
        // The name is whatever follows the marker up to the end of the line, so a line ending in
        // "exit operation operation=shutdown_watcher" yields "shutdown_watcher". Lines without the
        // marker are skipped, so other log output does not disturb the comparison.
        const auto at = line.find("exit operation operation=");
        if (at != std::string::npos)
            operations.push_back(line.substr(at + std::string("exit operation operation=").size()));
    }
    return operations;
}

TEST(RunEvents, OnlyTheDestructionOfTheMainWindowClosesTheWindowNamesWindow) {
    struct Case {
        RunEvent event;
        bool closes_window_names;
    };
    // The near misses pin an exact, case-sensitive label match: a capital letter, a trailing blank
    // or a missing last letter must leave the window alone. Ready and Exit come with an empty
    // label and must not touch the windows either.
    const Case cases[] = {
        {{RunEventKind::WindowDestroyed, 0, "main"}, true},
        {{RunEventKind::WindowDestroyed, 0, "Main"}, false},
        {{RunEventKind::WindowDestroyed, 0, "main "}, false},
        {{RunEventKind::WindowDestroyed, 0, "mai"}, false},
        {{RunEventKind::WindowDestroyed, 0, "window-names"}, false},
        {{RunEventKind::WindowDestroyed, 0, "other"}, false},
        {{RunEventKind::Ready, 0, {}}, false},
        {{RunEventKind::Exit, 0, {}}, false},
    };
    for (const auto& c : cases) {
        // A fresh backend for each case keeps a "close" recorded by one case out of the
        // expectations of the next.
        auto backend = std::make_shared<RecordingBackend>();
        const auto main = backend->add_window("main");
        const auto window_names = backend->add_window("window-names");
        on_run_event(platform::testing::make_app(backend), c.event);
        EXPECT_EQ(window_names->calls,
                  c.closes_window_names ? std::vector<std::string>{"close"} : std::vector<std::string>{})
            << "window " << c.event.window_label;
        EXPECT_TRUE(main->calls.empty()) << "window " << c.event.window_label;
        EXPECT_TRUE(backend->exit_codes().empty());
    }
}

TEST(RunEvents, EveryExitRequestStopsTheWatcherAndReleasesTheHoldInOrder) {
    // A clean exit and one with a non-zero code must run the same operations in the same order.
    for (const int code : {0, 3}) {
        auto backend = std::make_shared<RecordingBackend>();
        const auto window_names = backend->add_window("window-names");
        const platform::App app = platform::testing::make_app(backend);
        auto power = std::make_shared<platform::power::RecordingPowerBackend>();
        app.manage(std::make_shared<WatcherState>());
        app.manage(std::make_shared<StayAwakeState>(true, power));
        // Nothing is staged here, so install_staged_on_exit runs and is logged but returns before
        // it installs anything.
        app.manage(std::make_shared<UpdateState>());
        report_idle(app, 10.0);  // a connected watcher with a user at work: the request is held
        // Without a hold at this point, the later check for zero held requests would pass even if
        // the exit released nothing.
        ASSERT_EQ(power->counts().held(), 1);

        // Capturing starts after the setup, so the log holds only what the exit request causes;
        // the level is debug because the operation lines are DEBUG.
        platform::testing::LogCapture log("debug");
        on_run_event(app, {RunEventKind::ExitRequested, code, {}});

        EXPECT_EQ(exit_operations(log),
                  (std::vector<std::string>{"shutdown_watcher", "release_hold_on_exit", "install_staged_on_exit"}))
            << "exit code " << code;
        EXPECT_TRUE(is_shutting_down(app));
        EXPECT_EQ(power->counts().held(), 0);
        EXPECT_EQ(power->counts().released, 1) << "released once, by the first operation";
        EXPECT_TRUE(window_names->calls.empty());
        EXPECT_TRUE(backend->exit_codes().empty()) << "the handler neither prevents nor asks for an exit";
    }
}

}  // namespace
}  // namespace corvane
