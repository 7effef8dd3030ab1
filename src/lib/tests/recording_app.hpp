#pragma once
// Test doubles for the settings, export and second-start tests: an application
// whose backend records events and window calls, temporary folders, and
// environment variables that are restored afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace corvane::testing {

inline constexpr const char* kIdentifier = "com.halvernstoke.tallowin";

class RecordingWindow : public platform::Window {
public:
    explicit RecordingWindow(std::string label, bool failing = false) : label_(std::move(label)), failing_(failing) {}
    std::string label() const override { return label_; }
    platform::Result<void> set_focus() override { return record("set_focus"); }
    platform::Result<void> unminimize() override { return record("unminimize"); }
    platform::Result<void> show() override { return record("show"); }
    platform::Result<void> close() override { return record("close"); }

    std::vector<std::string> calls;

private:
    platform::Result<void> record(const char* call) {
        calls.emplace_back(call);
        if (failing_) return platform::fail("window refused");
        return {};
    }
    std::string label_;
    bool failing_;
};

class RecordingBackend : public platform::AppBackend {
public:
    void emit_to_ui(const std::string& event, const platform::Json& payload) override {
        events.emplace_back(event, payload);
    }
    void run_on_main(std::function<void()> work) override { work(); }
    std::shared_ptr<platform::Window> window(std::string_view label) override {
        const auto found = windows.find(std::string(label));
        return found == windows.end() ? nullptr : found->second;
    }
    void request_exit(int) override {}

    std::shared_ptr<RecordingWindow> add_window(const std::string& label, bool failing = false) {
        auto window = std::make_shared<RecordingWindow>(label, failing);
        windows[label] = window;
        return window;
    }

    std::vector<std::pair<std::string, platform::Json>> events;
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows;
};

inline platform::App make_app(const std::shared_ptr<RecordingBackend>& backend) {
    return platform::App(platform::AppInfo{"Corvane", "2.4.1", kIdentifier}, backend);
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A home of its own: $HOME and $XDG_CONFIG_HOME point into a temporary folder,
// so the application folder is <temp>/config/com.halvernstoke.tallowin.
class TestHome {
public:
    TestHome()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_ / "config").string()) {}
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path config() const { return folder_ / "config"; }
    std::filesystem::path app_folder() const { return config() / kIdentifier; }

private:
    TempFolder folder_;
    ScopedEnv home_;
    ScopedEnv config_;
};

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace corvane::testing

#include <sys/wait.h>

#include <functional>

namespace corvane::testing {

// The uid/gid of "nobody", for checks that need file permissions to apply
// although the tests may run as root.
inline constexpr uid_t kOtherUser = 65534;

// Runs `check` in a forked child and answers whether it returned true.
inline bool in_child_process(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(check() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child process: become the other user (when running as root).
inline bool become_other_user() {
    if (::geteuid() != 0) return true;
    return ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
}

}  // namespace corvane::testing
