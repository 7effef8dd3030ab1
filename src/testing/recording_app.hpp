#pragma once
// Test doubles for the host's tests (settings, export, window names, ...): Corvane's
// application on the recording backend, and a home folder of its own.
#include <filesystem>
#include <memory>

#include "platform/core/app.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/processes.hpp"
#include "platform/testing/recording_app.hpp"

namespace corvane::testing {

using platform::testing::become_other_user;
using platform::testing::in_child_process;
using platform::testing::other_user;
using platform::testing::read_text;
using platform::testing::RecordingBackend;
using platform::testing::RecordingWindow;
using platform::testing::ScopedEnv;
using platform::testing::TempFolder;
using platform::testing::write_text;

inline constexpr const char* test_identifier = "com.halvernstoke.tallowin";

inline platform::App make_app(const std::shared_ptr<RecordingBackend>& backend) {
    return platform::testing::make_app(backend, platform::AppInfo{"Corvane", "2.4.1", test_identifier});
}

// A home of its own: $HOME and $XDG_CONFIG_HOME point into a temporary folder,
// so the application folder is <temp>/config/com.halvernstoke.tallowin.
class TestHome {
public:
    TestHome() : home_("HOME", folder_.path().string()), config_("XDG_CONFIG_HOME", (folder_ / "config").string()) {}
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path config() const { return folder_ / "config"; }
    std::filesystem::path app_folder() const { return config() / test_identifier; }

private:
    TempFolder folder_;
    ScopedEnv home_;
    ScopedEnv config_;
};

}  // namespace corvane::testing
