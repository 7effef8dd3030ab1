/*
 * Blocks the calling thread until one of several waitables can be taken, and answers its index.
 * wait_first registers one Waker with every arm, then alternates between trying the arms and
 * sleeping until a poke or the earliest ready time. A wake-up is only a hint: the next look
 * decides which arm is taken.
 */
#include "platform/async/wait.hpp"

#include <algorithm>
#include <vector>

#include "platform/core/random.hpp"

namespace platform::async {

void Waker::poke() {
    std::lock_guard lock(mutex_);
    // The flag outlives the notification, so a poke that comes while nobody sleeps makes the next
    // sleep return at once.
    poked_ = true;
    changed_.notify_all();
}

void Waker::sleep(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) {
        changed_.wait_until(lock, *deadline, [&] { return poked_; });
    } else {
        changed_.wait(lock, [&] { return poked_; });
    }
    // Several pokes before this point count as one.
    poked_ = false;
}

namespace {

std::size_t random_index(std::size_t count) { return static_cast<std::size_t>(random_number() % count); }

// Tries every arm once, beginning at `start`; the index of the one taken.
std::optional<std::size_t> look(const std::vector<Waitable*>& arms, std::size_t start) {
    for (std::size_t step = 0; step < arms.size(); ++step) {
        // Wraps around: with 3 arms and start 2 the order is 2, 0, 1.
        const std::size_t index = (start + step) % arms.size();
        if (arms[index]->try_take()) return index;
    }
    return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> earliest_ready_by(const std::vector<Waitable*>& arms) {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const Waitable* arm : arms) {
        const auto ready_by = arm->ready_by();
        if (ready_by && (!earliest || *ready_by < *earliest)) earliest = ready_by;
    }
    return earliest;
}

}  // namespace

std::size_t wait_first(std::initializer_list<Waitable*> arm_list, Fairness fairness) {
    const std::vector<Waitable*> arms(arm_list);
    Waker waker;
    // Watch before the first look: a change after a look then always pokes the
    // waker, so the sleep below cannot miss it.
    for (Waitable* arm : arms) arm->watch(waker);
    const auto deadline = earliest_ready_by(arms);
    std::optional<std::size_t> chosen;
    for (;;) {
        const std::size_t start = fairness == Fairness::RandomStart ? random_index(arms.size()) : 0;
        chosen = look(arms, start);
        if (chosen) break;
        waker.sleep(deadline);
    }
    // The waker lives in this stack frame, so no arm may keep it past the return.
    for (Waitable* arm : arms) arm->unwatch(waker);
    return *chosen;
}

}  // namespace platform::async
