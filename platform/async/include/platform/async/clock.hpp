#pragma once
// A monotonic clock that code reads and waits on through one interface, so the
// program runs on the real steady clock while tests drive a manual one and
// minute-long back-off sequences finish in milliseconds.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/wait.hpp"

namespace platform::async {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;

private:
    friend class Timer;
    // A timer with this deadline waits on `waker` until `unwatch_timer`.
    virtual void watch_timer(Waker& waker, time_point deadline) = 0;
    virtual void unwatch_timer(Waker& waker) = 0;
    // When a waiting thread must wake by itself for this deadline, in real time.
    virtual std::optional<std::chrono::steady_clock::time_point> real_deadline(time_point deadline) const = 0;
};

// The process's steady clock.
class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

private:
    void watch_timer(Waker&, time_point) override {}
    void unwatch_timer(Waker&) override {}
    std::optional<std::chrono::steady_clock::time_point> real_deadline(time_point deadline) const override {
        return deadline;
    }
};

// The shared steady clock.
std::shared_ptr<Clock> steady_clock();

// A clock that moves only when a test moves it. Timers on it fire when the test
// advances the time to their deadline, never by themselves.
class ManualClock final : public Clock {
public:
    ManualClock();
    time_point now() const override;
    void advance(duration step);
    void advance_to(time_point when);

    // Blocks until a timer is waiting for a deadline still ahead and answers the
    // earliest such deadline; nothing when none appears within `patience` (real
    // time). The default is the tests' shared patience (platform/testing), so a
    // loaded machine never runs it out; a test asks with 0 ms whether one waits now.
    std::optional<time_point> wait_for_timer(std::chrono::milliseconds patience = std::chrono::seconds(30));

private:
    void watch_timer(Waker& waker, time_point deadline) override;
    void unwatch_timer(Waker& waker) override;
    void advance_locked(time_point when);
    std::optional<std::chrono::steady_clock::time_point> real_deadline(time_point) const override {
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable timers_changed_;
    time_point now_;
    std::map<Waker*, time_point> timers_;  // waiting timers that are not due yet
};

// Ready once its clock has reached the deadline.
class Timer final : public Waitable {
public:
    Timer(Clock& clock, Clock::time_point deadline) : clock_(clock), deadline_(deadline) {}
    bool try_take() override { return clock_.now() >= deadline_; }
    void watch(Waker& waker) override { clock_.watch_timer(waker, deadline_); }
    void unwatch(Waker& waker) override { clock_.unwatch_timer(waker); }
    std::optional<std::chrono::steady_clock::time_point> ready_by() const override {
        return clock_.real_deadline(deadline_);
    }

private:
    Clock& clock_;
    Clock::time_point deadline_;
};

}  // namespace platform::async
