#pragma once
// Helpers for tests that run child processes: a forked check, the other user
// for permission checks, and watching a child that floods its output.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/testing/files.hpp"
#include "platform/testing/patience.hpp"

namespace platform::testing {

// The uid/gid of "nobody", for checks that need file permissions to apply
// although the tests may run as root.
inline constexpr uid_t other_user = 65534;

// Runs `check` in a forked child (for limits and identities the test process
// must not keep) and answers whether it returned true.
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
    return ::setgid(other_user) == 0 && ::setuid(other_user) == 0;
}

inline bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Whether `pid` still runs: a zombie has ended (in a container an orphan may
// stay a zombie, since nobody reaps it).
inline bool process_runs(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// Waits until `done` answers true or `deadline` passes; answers the last result.
// The deadline is for a fault only: `patience` or more (see patience.hpp).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The count of lines a flooding child has written to `counter` so far.
inline unsigned long long lines_written(const std::filesystem::path& counter) {
    const std::string text = read_text(counter);
    return text.empty() ? 0ull : std::stoull(text);
}

// How far a flooding child got: the last count it wrote, and for how many
// looks in a row that count stood still.
struct FloodWatch {
    int unchanged = 0;
    unsigned long long previous = 0;
};

// Watches the count of lines that a flooding child keeps writing to `counter`
// until it stops moving for 10 looks (the child is held back) or `patience`
// passes (a child that never writes, or is never held back).
inline FloodWatch watch_until_flood_stalls(const std::filesystem::path& counter) {
    FloodWatch watch;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (watch.unchanged < 10 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = lines_written(counter);
        watch.unchanged = now == watch.previous && now > 0 ? watch.unchanged + 1 : 0;
        watch.previous = now;
    }
    return watch;
}

}  // namespace platform::testing
