/*
 * Lets the watcher tests run without a user interface and see what the code under test writes to
 * the log. Each log line reaches LogCapture on the thread that wrote it, is split into a LogLine
 * and stored under one mutex, and then wakes any test waiting for it. The log has a single sink
 * for the whole process, so one capture should live at a time, declared before the threads whose
 * lines it collects. Expected lines are built with info, warn and error and compared by value.
 */
#pragma once
// Shared pieces of the watcher tests: an application with a do-nothing
// backend, a capture of the log, and a temporary folder.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/log.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane::testing {

class QuietBackend : public platform::AppBackend {
public:
    void emit_to_ui(const std::string&, const platform::Json&) override {}
    // The work runs on the calling thread and is finished on return, so a caller must not hold a
    // lock that the work needs.
    void run_on_main(std::function<void()> work) override { work(); }
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    void request_exit(int) override {}
};

// Has no WatcherState registered; tests that run the supervisor use make_app_with_state.
inline platform::App make_app() {
    return platform::App(platform::AppInfo{"Probe", "1.0.0", "com.example.watcher-test"},
                         std::make_shared<QuietBackend>());
}

// An application with an empty WatcherState registered, as setup leaves it.
inline platform::App make_app_with_state() {
    auto app = make_app();
    app.manage(std::make_shared<WatcherState>());
    return app;
}

struct LogLine {
    std::string level;  // "INFO", "WARN", "ERROR", ...
    std::string target;
    std::string message;
    // The time of writing is not a field, so equal messages match whenever they were written.
    bool operator==(const LogLine&) const = default;
};

// Lets a failed comparison print readable lines.
inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.level << " " << line.target << ": " << line.message;
}

// Captures every log line written while it lives. `hold` makes each writer
// wait until `release`, to stand for a log that cannot keep up.
class LogCapture {
public:
    LogCapture() {
        platform::log::Config config;
        // Colour codes would end up inside the fields that parse splits off.
        config.colour = false;
        platform::log::set_config_for_tests(config);
        platform::log::set_sink_for_tests(&LogCapture::sink, this);
    }
    ~LogCapture() {
        // A writer held in the sink is let go first; it would otherwise go on waiting on members
        // about to be destroyed.
        release();
        platform::log::set_sink_for_tests(nullptr, nullptr);
    }
    // The log holds a plain pointer to this object, which a copy would not share.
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

    // Waits (up to a generous real-time limit) until `done` holds for the lines.
    bool wait_until(const std::function<bool(const std::vector<LogLine>&)>& done,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        // The condition runs with the mutex held, so it must use the lines it is given and not
        // call lines() or count(). It is checked before any waiting, so earlier lines count.
        return changed_.wait_for(lock, patience, [&] { return done(lines_); });
    }
    // Also matches a line captured before the call. To wait for a repeated message, count its
    // copies with wait_until.
    bool wait_for(const LogLine& wanted) const {
        return wait_until([&](const auto& lines) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); });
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
    // The line is stored and announced before a held writer blocks, so a test can see the very
    // line that is stuck. Waiting releases the mutex, so other writers and readers can still get
    // in.
    static void sink(std::string_view raw, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::unique_lock lock(self->mutex_);
        self->raw_.emplace_back(raw);
        self->lines_.push_back(parse(raw));
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->held_; });
    }

    // "<time> <LEVEL padded> <target>: <message>"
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

    // Mutable because the const readers lock and wait too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogLine> lines_;
    std::vector<std::string> raw_;
    bool held_ = false;
};

inline LogLine info(std::string message) { return {"INFO", "watcher", std::move(message)}; }
inline LogLine warn(std::string message) { return {"WARN", "watcher", std::move(message)}; }
inline LogLine error(std::string message) { return {"ERROR", "watcher", std::move(message)}; }

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "watcher-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Deletes the folder with everything the test left in it.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Binary mode keeps line endings as they are. A file that cannot be opened gives an empty string,
// the same as an empty file.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace corvane::testing
