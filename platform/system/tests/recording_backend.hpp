#pragma once
// An application backend for tests: records the events sent to the page and
// runs main-thread work on a queue that the test drains.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace platform::testing {

class RecordingBackend : public AppBackend {
public:
    void emit_to_ui(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    void run_on_main(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    void request_exit(int) override {}

    // Runs the next piece of main-thread work, waiting for one to be posted.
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

    std::vector<std::pair<std::string, Json>> recorded_events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::pair<std::string, Json>> events_;
};

inline App make_app(std::shared_ptr<RecordingBackend> backend, std::string identifier = "com.example.probe") {
    return App(AppInfo{"Probe", "1.0.0", std::move(identifier)}, std::move(backend));
}

}  // namespace platform::testing
