#include "platform/async/clock.hpp"

#include <algorithm>

namespace platform::async {

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

// Starts well away from zero so that code subtracting durations from "now"
// never goes below the epoch.
ManualClock::ManualClock() : now_(time_point{} + std::chrono::hours(24)) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(duration step) {
    std::lock_guard lock(mutex_);
    advance_locked(now_ + step);
}

void ManualClock::advance_to(time_point when) {
    std::lock_guard lock(mutex_);
    advance_locked(when);
}

void ManualClock::advance_locked(time_point when) {
    if (when > now_) now_ = when;
    // Due timers leave the list at once, so `wait_for_timer` only ever reports
    // timers that are still ahead.
    for (auto timer = timers_.begin(); timer != timers_.end();) {
        if (timer->second <= now_) {
            timer->first->poke();
            timer = timers_.erase(timer);
        } else {
            ++timer;
        }
    }
    timers_changed_.notify_all();
}

std::optional<Clock::time_point> ManualClock::wait_for_timer(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!timers_changed_.wait_for(lock, patience, [&] { return !timers_.empty(); })) return std::nullopt;
    time_point earliest = timers_.begin()->second;
    for (const auto& [waker, deadline] : timers_) earliest = std::min(earliest, deadline);
    return earliest;
}

void ManualClock::watch_timer(Waker& waker, time_point deadline) {
    std::lock_guard lock(mutex_);
    if (deadline <= now_) {
        waker.poke();
        return;
    }
    timers_[&waker] = deadline;
    timers_changed_.notify_all();
}

void ManualClock::unwatch_timer(Waker& waker) {
    std::lock_guard lock(mutex_);
    timers_.erase(&waker);
    timers_changed_.notify_all();
}

}  // namespace platform::async
