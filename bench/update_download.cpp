// Stages one release from a URL the way the program does (download into memory
// with a progress event per chunk, then the minisign check) and reports, as one
// JSON line: the seconds of the transfer and of the whole staging, the size,
// the number of events, and the peak resident memory while staging.
//
//   update_download_bench URL PUBLIC_KEY SIGNATURE
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/core/app.hpp"
#include "platform/http/http.hpp"
#include "updates/staging.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace {

// Counts events and notes when the last progress event came; shows nothing.
class CountingBackend : public platform::AppBackend {
public:
    platform::Result<void> emit_to_ui(const std::string& event, const platform::Json&) override {
        if (event == "update-progress") {
            ++progress_events;
            last_progress = std::chrono::steady_clock::now();
        }
        return {};
    }
    void run_on_main(std::function<void()> work) override { work(); }
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    void request_exit(int) override {}

    long progress_events = 0;
    std::chrono::steady_clock::time_point last_progress;
};

long status_kilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL PUBLIC_KEY SIGNATURE\n", argv[0]);
        return 2;
    }
    auto backend = std::make_shared<CountingBackend>();
    const platform::App app(platform::AppInfo{"Corvane", "2.4.1", "bench"}, backend);
    app.manage(std::make_shared<corvane::WatcherState>());
    auto state = std::make_shared<corvane::UpdateState>();
    app.manage(state);

    // The HTTP library's one-time set-up is no part of a transfer (curl's own
    // time does not count it either).
    (void)platform::http::get(std::string(argv[1]) + "?warm-up", {}, std::chrono::seconds(10), 1024);

    // The peak from here on only.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = status_kilobytes("VmRSS:");
    const auto started = std::chrono::steady_clock::now();
    corvane::updates::stage_update(
        app, corvane::updates::Release{"9.9.9", platform::Json::object(), argv[1], argv[3], argv[2], "passive"});
    const auto ended = std::chrono::steady_clock::now();

    auto guard = state->lock();
    if (!guard.staged().bytes) {
        std::fprintf(stderr, "nothing was staged\n");
        return 1;
    }
    const auto seconds = [&](auto until) { return std::chrono::duration<double>(until - started).count(); };
    std::printf(
        "{\"transfer_seconds\":%.6f,\"staging_seconds\":%.6f,\"bytes\":%zu,\"events\":%ld,"
        "\"baseline_kb\":%ld,\"peak_kb\":%ld}\n",
        seconds(backend->last_progress), seconds(ended), guard.staged().bytes->size(), backend->progress_events,
        baseline, status_kilobytes("VmHWM:"));
}
