#pragma once
// A channel that holds one event. A sender that finds it full waits until the
// receiver has taken the event, so a producer that is faster than its consumer
// is slowed down instead of buffered without bound. The channel ends when every
// sender is gone and its last event has been taken.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/wait.hpp"

namespace platform::async {

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable slot_freed;
    std::optional<T> slot;
    std::size_t senders = 0;
    bool receiver_gone = false;
    Waker* watcher = nullptr;

    void poke_watcher() {
        if (watcher) watcher->poke();
    }
};
}  // namespace detail

// Copies share the channel; the channel ends once every copy is destroyed.
template <class T>
class Sender {
public:
    Sender(const Sender& other) : core_(other.core_) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // Blocks while the channel is full. Answers false (and drops `value`) when
    // the receiver is gone, so producers can stop or discard.
    bool send(T value) {
        std::unique_lock lock(core_->mutex);
        core_->slot_freed.wait(lock, [&] { return !core_->slot || core_->receiver_gone; });
        if (core_->receiver_gone) return false;
        core_->slot = std::move(value);
        core_->poke_watcher();
        return true;
    }

    // Gives up this sender before destruction (the channel may end now).
    void close() {
        release();
        core_.reset();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { add_sender(); }

    void add_sender() {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void release() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        if (--core_->senders == 0) core_->poke_watcher();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// The one receiving end. As a Waitable it is ready when an event waits or the
// channel has ended; `take` then hands out what the wait took.
template <class T>
class Receiver final : public Waitable {
public:
    Receiver(Receiver&& other) noexcept
        : core_(std::move(other.core_)), taken_(std::move(other.taken_)), ended_(other.ended_) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver& operator=(Receiver&&) = delete;

    // Senders blocked on a full channel are released and every later send fails.
    ~Receiver() override {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
        core_->slot.reset();
        core_->slot_freed.notify_all();
    }

    bool try_take() override {
        std::lock_guard lock(core_->mutex);
        if (core_->slot) {
            taken_ = std::move(core_->slot);
            core_->slot.reset();
            core_->slot_freed.notify_all();
            return true;
        }
        if (core_->senders == 0) {
            ended_ = true;
            return true;
        }
        return false;
    }

    void watch(Waker& waker) override {
        std::lock_guard lock(core_->mutex);
        core_->watcher = &waker;
    }
    void unwatch(Waker&) override {
        std::lock_guard lock(core_->mutex);
        core_->watcher = nullptr;
    }

    // After a successful `try_take`: the event it took, or nothing when the
    // channel has ended.
    std::optional<T> take() {
        std::optional<T> event = std::move(taken_);
        taken_.reset();
        return event;
    }

    // Blocks for the next event; nothing once the channel has ended.
    std::optional<T> receive() {
        if (ended_) return std::nullopt;
        wait_first({this}, Fairness::InOrder);
        return take();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::ChannelCore<T>> core_;
    std::optional<T> taken_;
    bool ended_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace platform::async
