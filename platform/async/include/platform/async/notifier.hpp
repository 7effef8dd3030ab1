#pragma once
// A notifier: `wake_waiters` reaches every registration that exists at that
// moment and keeps nothing for registrations made later. A task that must not
// miss a signal registers first and only then reads what the signal is about.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/async/wait.hpp"

namespace platform::async {

class Notifier {
    struct Slot;
    struct Core;

public:
    // Catches every signal sent after it was made, for as long as it lives.
    // Signals that arrive before it is taken coalesce into one; taking it
    // (`try_take`, or a wait that picks it) consumes that one signal and the
    // registration stays in place for the next.
    class Registration final : public Waitable {
    public:
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() override;

        bool try_take() override;
        void watch(Waker& waker) override;
        void unwatch(Waker& waker) override;

        // Blocks until a signal has arrived since the last one taken, and takes it.
        void wait();

    private:
        friend class Notifier;
        Registration(std::shared_ptr<Core> core, std::shared_ptr<Slot> slot);
        std::shared_ptr<Core> core_;
        std::shared_ptr<Slot> slot_;
    };

    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    Registration register_waiter();
    // Any thread. Signals every registration that exists now.
    void wake_waiters();

private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform::async
