#pragma once
// Shared pieces of the watcher tests: an application with a recording backend,
// a capture of the log, temporary folders, and a child handle for runs that
// stand in for a watcher.
#include <memory>
#include <string>
#include <utility>

#include "platform/async/notifier.hpp"
#include "platform/core/app.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/processes.hpp"
#include "platform/testing/recording_app.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane::testing {

using platform::testing::LogCapture;
using platform::testing::LogLine;
using platform::testing::patience;
using platform::testing::process_exists;
using platform::testing::process_runs;
using platform::testing::read_text;
using platform::testing::RecordingBackend;
using platform::testing::TempFolder;
using platform::testing::wait_until;
using platform::testing::watch_until_flood_stalls;

inline platform::App make_app() {
    return platform::testing::make_app(std::make_shared<RecordingBackend>(), "com.example.watcher-test");
}

// An application with an empty WatcherState registered, as setup leaves it.
inline platform::App make_app_with_state() {
    auto app = make_app();
    app.manage(std::make_shared<WatcherState>());
    return app;
}

inline LogLine info(std::string message) { return {"INFO", "watcher", std::move(message)}; }
inline LogLine warn(std::string message) { return {"WARN", "watcher", std::move(message)}; }
inline LogLine error(std::string message) { return {"ERROR", "watcher", std::move(message)}; }

// A child handle for runs that stand in for a watcher: killing it wakes
// `killed`, which ends the run.
class StandInChild final : public platform::process::Child {
public:
    explicit StandInChild(std::shared_ptr<platform::async::Notifier> killed) : killed_(std::move(killed)) {}
    int pid() const override { return 4242; }
    platform::Result<void> kill() override {
        killed_->wake_waiters();
        return {};
    }

private:
    std::shared_ptr<platform::async::Notifier> killed_;
};

}  // namespace corvane::testing
