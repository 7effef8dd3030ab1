#pragma once
// Captures the log lines written while it lives, without colour, and gives
// them back raw or parsed. `hold` makes each writer wait until `release`, to
// stand for a log that cannot keep up.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/log.hpp"
#include "platform/testing/patience.hpp"

namespace platform::testing {

struct LogLine {
    std::string level;  // "INFO", "WARN", "ERROR", ...
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.level << " " << line.target << ": " << line.message;
}

class LogCapture {
public:
    // `filter` is a log filter text such as "info" or "trace".
    explicit LogCapture(std::string_view filter = "info") {
        platform::log::set_config_for_tests({*platform::log::Filter::parse(filter), false});
        platform::log::set_sink_for_tests(&LogCapture::sink, this);
    }
    ~LogCapture() {
        release();
        platform::log::set_sink_for_tests(nullptr, nullptr);
        platform::log::set_config_for_tests({});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> raw_lines() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

    // The lines of `target` written since the last take, as "<LEVEL> <message>".
    std::vector<std::string> take(std::string_view target) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> taken;
        for (std::size_t index = taken_; index < lines_.size(); ++index) {
            if (lines_[index].target == target) taken.push_back(lines_[index].level + " " + lines_[index].message);
        }
        taken_ = lines_.size();
        return taken;
    }

    // Waits (up to a generous real-time limit) until `done` holds for the lines.
    bool wait_until(const std::function<bool(const std::vector<LogLine>&)>& done,
                    std::chrono::milliseconds limit = patience) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(lines_); });
    }
    bool wait_for(const LogLine& wanted) const {
        return wait_until(
            [&](const auto& lines) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); });
    }
    std::size_t count(const LogLine& wanted) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), wanted));
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    static void sink(std::string_view raw, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::unique_lock lock(self->mutex_);
        self->raw_.emplace_back(raw);
        self->lines_.push_back(parse(raw));
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->held_; });
    }

    // "<time> <LEVEL> <target>: <message>"
    static LogLine parse(std::string_view raw) {
        std::istringstream in{std::string(raw)};
        std::string time;
        LogLine line;
        in >> time >> line.level >> line.target;
        if (!line.target.empty() && line.target.back() == ':') line.target.pop_back();
        std::getline(in, line.message);
        if (!line.message.empty() && line.message.front() == ' ') line.message.erase(0, 1);
        return line;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogLine> lines_;
    std::vector<std::string> raw_;
    std::size_t taken_ = 0;  // lines_ before this index were handed out by take()
    bool held_ = false;
};

}  // namespace platform::testing
