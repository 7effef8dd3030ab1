/*
 * Shares one core, a mutex and a list of slots, between the notifier and its registrations, so a
 * registration stays usable after the notifier is gone. A wake marks each listed slot and pokes
 * its wakers under that mutex; a take clears the mark under the same mutex.
 */
#include "platform/async/notifier.hpp"

#include <algorithm>
#include <utility>

namespace platform::async {

// One registration's view of the notifier.
struct Notifier::Slot {
    bool signalled = false;
    std::vector<Waker*> watchers;
};

struct Notifier::Core {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> slots;
};

Notifier::Notifier() : core_(std::make_shared<Core>()) {}

Notifier::Registration Notifier::register_waiter() {
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard lock(core_->mutex);
        // From here on a wake marks this slot, even before the caller has begun to wait.
        core_->slots.push_back(slot);
    }
    return Registration(core_, std::move(slot));
}

void Notifier::wake_waiters() {
    std::lock_guard lock(core_->mutex);
    for (const auto& slot : core_->slots) {
        slot->signalled = true;
        for (Waker* watcher : slot->watchers) watcher->poke();
    }
}

Notifier::Registration::Registration(std::shared_ptr<Core> core, std::shared_ptr<Slot> slot)
    : core_(std::move(core)), slot_(std::move(slot)) {}

Notifier::Registration::~Registration() {
    if (!core_) return;  // moved from
    std::lock_guard lock(core_->mutex);
    std::erase(core_->slots, slot_);
}

bool Notifier::Registration::try_take() {
    std::lock_guard lock(core_->mutex);
    // Reads and clears in one step: two wakes before a take give true once, then false.
    return std::exchange(slot_->signalled, false);
}

void Notifier::Registration::watch(Waker& waker) {
    std::lock_guard lock(core_->mutex);
    slot_->watchers.push_back(&waker);
}

void Notifier::Registration::unwatch(Waker& waker) {
    std::lock_guard lock(core_->mutex);
    std::erase(slot_->watchers, &waker);
}

void Notifier::Registration::wait() { wait_first({this}, Fairness::InOrder); }

}  // namespace platform::async
