#pragma once
// A lock whose waiters get it in the order in which they started to wait, and
// which can also be tried without waiting. Tasks here have threads of their
// own (see tasks.hpp), so a waiting task simply blocks its thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::async {

class OrderedLock {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    // Takes the lock only when it is free and nobody waits for it.
    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (serving_ != next_ticket_) return false;
        ++next_ticket_;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }
    // How many hold or wait for the lock now (for tests that wait for a waiter).
    std::uint64_t queue_length() {
        std::lock_guard guard(mutex_);
        return next_ticket_ - serving_;
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace platform::async
