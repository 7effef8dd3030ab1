#pragma once
// Waiting for the first of several things: a notifier, a timer, a channel.
//
// Each thing is a `Waitable`. A waiting thread owns a `Waker`; while it waits,
// every Waitable it waits on pokes that Waker whenever it may have become ready,
// so the thread never sleeps through a change that happened after it looked.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace platform::async {

// What one waiting thread sleeps on.
class Waker {
public:
    // Any thread. Ends the current or the next `sleep`.
    void poke();
    // Blocks until poked since the last sleep, or until `deadline` when given.
    void sleep(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool poked_ = false;
};

class Waitable {
public:
    virtual ~Waitable() = default;
    // Takes the thing if it is ready, consuming it, and answers whether it did.
    virtual bool try_take() = 0;
    // Between `watch` and `unwatch`, `waker` is poked whenever this may have
    // become ready. Pokes are made under the Waitable's own lock, so once
    // `unwatch` returns no poke of this Waitable can still reach the waker.
    virtual void watch(Waker& waker) = 0;
    virtual void unwatch(Waker& waker) = 0;
    // The real time at which this becomes ready by itself (a timer on the real
    // clock); nothing when only a poke can make it ready.
    virtual std::optional<std::chrono::steady_clock::time_point> ready_by() const { return std::nullopt; }
};

// Which arm a look tries first when several are ready.
enum class Fairness {
    InOrder,      // always the first listed: the earlier arm wins
    RandomStart,  // a random arm each look, then on in order, wrapping around
};

// Waits until one of `arms` is ready, takes it and answers its index.
std::size_t wait_first(std::initializer_list<Waitable*> arms, Fairness fairness);

}  // namespace platform::async
