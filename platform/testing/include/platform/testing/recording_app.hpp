#pragma once
// An application backend for tests: records the events sent to the pages, the
// calls made on its windows and the exit requests, and runs main-thread work
// either at once or from a queue that the test drains.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/app.hpp"

namespace platform::testing {

// A window that records each call by name ("set_focus", "unminimize", "show",
// "close"; "set_focus_with_activation_token:<token>"). A failing window records the call and then refuses it.
class RecordingWindow : public Window {
public:
    explicit RecordingWindow(std::string label, bool failing = false) : label_(std::move(label)), failing_(failing) {}
    std::string label() const override { return label_; }
    Result<void> set_focus() override { return record("set_focus"); }
    Result<void> set_focus_with_activation_token(std::string_view token) override {
        return record("set_focus_with_activation_token:" + std::string(token));
    }
    Result<void> unminimize() override { return record("unminimize"); }
    Result<void> show() override { return record("show"); }
    Result<void> close() override { return record("close"); }

    std::vector<std::string> calls;  // main thread only, as every window call

private:
    Result<void> record(std::string call) {
        calls.push_back(std::move(call));
        if (failing_) return fail("window refused");
        return {};
    }
    std::string label_;
    bool failing_;
};

class RecordingBackend : public AppBackend {
public:
    using Event = std::pair<std::string, Json>;

    // Where run_on_main runs its work: at once on the calling thread, or from a
    // queue that the test drains with run_next() as its own main loop.
    enum class MainThread { run_at_once, queue };

    explicit RecordingBackend(MainThread main_thread = MainThread::run_at_once) : main_thread_(main_thread) {}

    Result<void> emit_to_ui(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        if (emit_failure_) return fail(*emit_failure_);
        events_.emplace_back(event, payload);
        return {};
    }
    // From now on every emit fails with `text` (nullopt: they succeed again).
    void fail_emits(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        emit_failure_ = std::move(text);
    }
    void run_on_main(std::function<void()> work) override {
        if (main_thread_ == MainThread::run_at_once) {
            work();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    std::shared_ptr<Window> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second;
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
    }

    // Opens a window under `label` for the code under test to find.
    std::shared_ptr<RecordingWindow> add_window(const std::string& label, bool failing = false) {
        auto window = std::make_shared<RecordingWindow>(label, failing);
        std::lock_guard lock(mutex_);
        windows_[label] = window;
        return window;
    }

    // Runs the next piece of queued main-thread work, waiting for one to be posted.
    void run_next() {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return !queue_.empty(); });
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events as "<event> <payload as JSON>", for short expectations.
    std::vector<std::string> event_texts() const {
        std::vector<std::string> texts;
        for (const auto& [event, payload] : events()) texts.push_back(event + " " + payload.dump());
        return texts;
    }
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

private:
    const MainThread main_thread_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<Event> events_;
    std::optional<std::string> emit_failure_;
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
    std::vector<int> exit_codes_;
};

inline AppInfo probe_info(std::string identifier = "com.example.probe") {
    return AppInfo{"Probe", "1.0.0", std::move(identifier)};
}

inline App make_app(std::shared_ptr<RecordingBackend> backend, AppInfo info = probe_info()) {
    return App(std::move(info), std::move(backend));
}

inline App make_app(std::shared_ptr<RecordingBackend> backend, std::string identifier) {
    return make_app(std::move(backend), probe_info(std::move(identifier)));
}

}  // namespace platform::testing
