#pragma once
// UpdateState: the staged update and its verified bytes under one ordered
// lock, and the system operations the update subsystem relies on (replaced by
// fakes in tests).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/async/ordered_lock.hpp"
#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "updates/release.hpp"

namespace corvane::updates {

// The log target of every event of the update subsystem.
inline constexpr const char* log_target = "tallowin_lib::updates";

// Where updates come from when not from the manifest's updater settings: only
// a test program sets this (see replace_update_source_for_test_program).
struct UpdateSource {
    std::vector<std::string> endpoints;
    std::string public_key;
};

// What the subsystem asks of the system.
struct UpdatePlatform {
    std::string platform_key;
    std::function<std::optional<std::filesystem::path>()> executable_path;
    std::function<bool()> system_is_shutting_down;
    // Installs verified bytes for the program; on Windows ends the process.
    std::function<platform::Result<void>(std::string_view bytes, const std::filesystem::path& program,
                                         std::string_view install_mode)>
        install;
    // Ends the application with code 0 and starts the new program after it.
    std::function<void(const platform::App&, const std::filesystem::path& program)> restart;
    // Starts a detached task (the staging that a check starts).
    std::function<void(std::function<void()>)> spawn_task;
    // Where apply_update stays once the restart is under way: until the process ends.
    std::function<void()> wait_for_process_end;
    // Each request of a check may take at most this long.
    std::chrono::milliseconds check_limit{15'000};
    // A download that makes no progress for this long fails (it has no overall limit).
    std::chrono::milliseconds idle_limit{60'000};
    // What that time is read on.
    std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
    // The most a download may bring, whatever length it announces: a program
    // file is far smaller, and all of it is held in memory.
    std::uint64_t max_download_bytes = 512ull << 20;
    // Replaces the manifest's endpoints and key (test programs only).
    std::optional<UpdateSource> source;

    // The real operations of this system.
    static UpdatePlatform system();
};

// For a test program's main() only, before run(): the update check asks these
// endpoints and verifies with this key. The shipped program never calls it, so
// nothing outside its manifest can point it elsewhere or make it accept another key.
void replace_update_source_for_test_program(UpdateSource source);

class UpdateState {
public:
    struct Staged {
        std::optional<Release> update;
        std::optional<std::string> bytes;  // set together with `update`
    };

    // Holds the lock while it lives, unless kept for the rest of the process.
    class Guard {
    public:
        explicit Guard(UpdateState& state) : state_(&state) {}
        Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }

        Staged& staged() { return state_->staged_; }
        void release() {
            if (state_) std::exchange(state_, nullptr)->lock_.unlock();
        }
        // The lock stays taken until the process ends (an install under way).
        void keep_until_process_end() { state_ = nullptr; }

    private:
        UpdateState* state_;
    };

    explicit UpdateState(UpdatePlatform platform = UpdatePlatform::system()) : platform_(std::move(platform)) {}

    // Waits, in arrival order.
    Guard lock() {
        lock_.lock();
        return Guard(*this);
    }
    // Only when the lock is free and nobody waits.
    std::optional<Guard> try_lock() {
        if (!lock_.try_lock()) return std::nullopt;
        return Guard(*this);
    }
    // How many hold or wait for the lock (for tests).
    std::uint64_t lock_queue_length() { return lock_.queue_length(); }

    const UpdatePlatform& platform() const { return platform_; }

private:
    platform::async::OrderedLock lock_;
    Staged staged_;
    const UpdatePlatform platform_;
};

// The registered UpdateState; its absence is a programming error (setup
// registers it before any command runs), so it ends the process.
UpdateState& update_state(const platform::App& app);

}  // namespace corvane::updates
