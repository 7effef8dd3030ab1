/*
 * Exercises the waiting primitives with real threads: notifiers, timers, channels, the ordered
 * lock and threads of a chosen stack size. Most tests start a waiter or producer through
 * `std::async`, check with a short timed wait that it is blocked, then cause the event that should
 * release it and read the result. Signals are registered for before they are sent, since a
 * notifier keeps nothing for later registrations. Time is moved by hand except in the steady clock
 * test.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/notifier.hpp"
#include "platform/async/ordered_lock.hpp"
#include "platform/async/stack_thread.hpp"
#include "platform/async/wait.hpp"
#include "platform/testing/patience.hpp"

namespace platform::async {
namespace {

using namespace std::chrono_literals;

// A Waitable that is ready from the start and stays ready.
class AlwaysReady final : public Waitable {
public:
    bool try_take() override { return true; }
    // No waker needs to be kept, because a look at this arm succeeds without a poke.
    void watch(Waker&) override {}
    void unwatch(Waker&) override {}
};

TEST(Notifier, RegistrationSeesOnlySignalsSentAfterIt) {
    Notifier notifier;
    notifier.wake_waiters();  // nobody registered: lost
    auto registration = notifier.register_waiter();
    EXPECT_FALSE(registration.try_take());

    notifier.wake_waiters();
    notifier.wake_waiters();  // coalesces with the first
    EXPECT_TRUE(registration.try_take());
    EXPECT_FALSE(registration.try_take()) << "a taken signal is consumed";

    notifier.wake_waiters();
    EXPECT_TRUE(registration.try_take()) << "the registration stays in place after a take";
}

TEST(Notifier, WakesEveryRegistrationAndEveryBlockedWaiter) {
    Notifier notifier;
    auto first = notifier.register_waiter();
    auto second = notifier.register_waiter();
    std::vector<std::future<void>> blocked;
    for (int i = 0; i < 3; ++i) {
        // Registered on this thread, before the wake below, so the signal counts even if the new
        // thread has not begun to wait by then.
        auto registration = std::make_shared<Notifier::Registration>(notifier.register_waiter());
        blocked.push_back(std::async(std::launch::async, [registration] { registration->wait(); }));
    }
    notifier.wake_waiters();
    for (auto& waiter : blocked) EXPECT_EQ(waiter.wait_for(platform::testing::patience), std::future_status::ready);
    EXPECT_TRUE(first.try_take());
    EXPECT_TRUE(second.try_take());
}

TEST(Notifier, DestroyedRegistrationNoLongerCounts) {
    Notifier notifier;
    { auto gone = notifier.register_waiter(); }
    // The destructor has removed the only slot, so this signal marks nothing and the later
    // registration starts out unsignalled.
    notifier.wake_waiters();
    auto later = notifier.register_waiter();
    EXPECT_FALSE(later.try_take());
}

TEST(WaitFirst, InOrderTakesTheEarliestReadyArm) {
    Notifier a;
    Notifier b;
    auto first = a.register_waiter();
    auto second = b.register_waiter();
    a.wake_waiters();
    b.wake_waiters();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(wait_first({&first, &second}, Fairness::InOrder), 0u);
        // Signals the arm just taken again, so both arms are ready in each round; the second keeps
        // its signal throughout and still must not be picked.
        a.wake_waiters();
    }
}

TEST(WaitFirst, RandomStartGivesEveryReadyArmAnEvenChance) {
    AlwaysReady ready[3];
    int chosen[3] = {0, 0, 0};
    constexpr int looks = 3000;
    for (int i = 0; i < looks; ++i) ++chosen[wait_first({&ready[0], &ready[1], &ready[2]}, Fairness::RandomStart)];
    // With three arms ready, 3000 looks give about 1000 each, with a standard deviation near 26.
    // The bounds of 750 and 1250 lie more than nine deviations away, so chance alone practically
    // never fails this.
    for (int count : chosen) {
        EXPECT_GT(count, looks / 3 - 250);
        EXPECT_LT(count, looks / 3 + 250);
    }
}

TEST(WaitFirst, BlocksUntilASignalArrivesFromAnotherThread) {
    Notifier notifier;
    auto registration = notifier.register_waiter();
    auto waiter = std::async(std::launch::async, [&] { return wait_first({&registration}, Fairness::InOrder); });
    // A slow machine can only make this check pass more easily: a waiter that has not started yet
    // also counts as a timeout.
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    notifier.wake_waiters();
    EXPECT_EQ(waiter.get(), 0u);
}

TEST(ManualClock, TimerFiresOnlyWhenTheClockReachesItsDeadline) {
    ManualClock clock;
    Notifier never;
    auto registration = never.register_waiter();
    const auto start = clock.now();
    Timer timer(clock, start + 8s);
    auto waiter = std::async(std::launch::async, [&] {
        return wait_first({&registration, &timer}, Fairness::InOrder);
    });

    // Waits until the other thread has put its timer on the clock, so that the steps below act on
    // a thread that is really waiting.
    const auto deadline = clock.wait_for_timer();
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline - start, 8s);
    // At 7 s the 8 s deadline is still ahead, so the timer stays listed; the further second makes
    // the time equal to the deadline, which already counts as due.
    clock.advance(7s);
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(waiter.get(), 1u);
    EXPECT_FALSE(clock.wait_for_timer(0ms)) << "a fired timer is no longer waiting";
}

TEST(ManualClock, TimerAlreadyDueIsReadyAtOnce) {
    ManualClock clock;
    // The deadline equals the current time and the comparison includes equality, so the wait must
    // return although nobody advances the clock.
    Timer timer(clock, clock.now());
    EXPECT_EQ(wait_first({&timer}, Fairness::InOrder), 0u);
}

TEST(SteadyClock, TimerWakesTheWaiterByItself) {
    auto clock = steady_clock();
    Notifier never;
    auto registration = never.register_waiter();
    // Read before the deadline is computed, so the elapsed time measured at the end cannot be
    // under 30 ms unless the timer fired early.
    const auto start = std::chrono::steady_clock::now();
    // Nothing pokes the waker on this clock; the wait ends only because the timer reports a real
    // time to wake at.
    Timer timer(*clock, clock->now() + 30ms);
    EXPECT_EQ(wait_first({&registration, &timer}, Fairness::InOrder), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Channel, DeliversInOrderAndEndsAfterTheLastSenderIsGone) {
    auto [sender, receiver] = make_channel<int>();
    // Moving leaves the outer sender without a channel, so only the producer's one counts. A copy
    // would leave a sender alive here, and the receive after the last event would block.
    auto producer = std::async(std::launch::async, [sender = std::move(sender)]() mutable {
        for (int i = 0; i < 100; ++i) sender.send(i);
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.receive(), i);
    producer.get();
    EXPECT_EQ(receiver.receive(), std::nullopt);
    // Once the end has been seen, asking again answers nothing at once instead of waiting.
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, HoldsOneEventAndBlocksTheSenderWhileFull) {
    auto [sender, receiver] = make_channel<int>();
    // The slot is empty, so the first send returns without a receiver waiting; the second one
    // finds it full.
    ASSERT_TRUE(sender.send(1));
    std::atomic<bool> second_sent{false};
    auto producer = std::async(std::launch::async, [&, sender = std::move(sender)]() mutable {
        sender.send(2);
        second_sent = true;
    });
    EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout);
    EXPECT_FALSE(second_sent);
    // Taking the 1 frees the slot, which lets the blocked send of 2 finish.
    EXPECT_EQ(receiver.receive(), 1);
    producer.get();
    EXPECT_TRUE(second_sent);
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, GoneReceiverReleasesABlockedSender) {
    auto channel = make_channel<int>();
    auto sender = std::move(channel.first);
    // Held by pointer so that the test can destroy the receiver while a send is still blocked on
    // it.
    auto receiver = std::make_unique<Receiver<int>>(std::move(channel.second));
    ASSERT_TRUE(sender.send(1));
    auto producer = std::async(std::launch::async, [&] { return sender.send(2); });
    EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout);
    receiver.reset();
    EXPECT_FALSE(producer.get());
    // A send begun after the receiver has gone fails too, without blocking.
    EXPECT_FALSE(sender.send(3));
}

TEST(Channel, CopiedSendersKeepTheChannelOpen) {
    auto [sender, receiver] = make_channel<int>();
    {
        // The count of senders goes from 1 to 2 here, back to 1 at the close, and to 0 when the
        // copy leaves the scope.
        Sender<int> copy = sender;
        sender.close();
        ASSERT_TRUE(copy.send(7));
    }
    // The event outlives its senders: a take looks at the slot before it looks at the count, so 7
    // comes out before the end does.
    EXPECT_EQ(receiver.receive(), 7);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(WaitFirst, ChannelAndNotifierRaceWithTheNotifierFirst) {
    Notifier notifier;
    auto registration = notifier.register_waiter();
    auto [sender, receiver] = make_channel<int>();
    ASSERT_TRUE(sender.send(5));
    notifier.wake_waiters();
    // Both arms are ready, but only the winner is consumed; the 5 stays in the channel for the
    // second wait.
    EXPECT_EQ(wait_first({&registration, &receiver}, Fairness::InOrder), 0u);
    EXPECT_EQ(wait_first({&registration, &receiver}, Fairness::InOrder), 1u);
    EXPECT_EQ(receiver.take(), 5);
}

}  // namespace
}  // namespace platform::async

namespace {

TEST(OrderedLockTest, WaitersGetTheLockInArrivalOrderAndTryingNeverWaits) {
    platform::async::OrderedLock lock;
    // The main thread holds ticket 0, so the waiters get tickets 1 to 4. Waiter `i` is queued once
    // the length reaches `i + 2`: 2 for the first, counting the holder, and 5 for the last.
    lock.lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            lock.lock();
            {
                std::lock_guard guard(order_mutex);
                order.push_back(i);
            }
            lock.unlock();
        });
        // The next waiter starts only once this one waits.
        while (lock.queue_length() != static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // After five locks and five unlocks both counters stand at 5, so the lock is free. Taking it
    // moves the next ticket to 6, and the second try fails.
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(StackThread, RunsTheBodyOnAThreadWithTheStackAskedForAndWaitsForIt) {
    constexpr std::size_t stack_size = 24 * 1024 * 1024;  // beyond the usual 8 MiB default
    std::size_t seen_stack_size = 0;
    std::thread::id body_thread;
    const auto ran = platform::async::run_with_stack(stack_size, [&] {
        body_thread = std::this_thread::get_id();
        pthread_attr_t attributes;
        // Asks the running thread for its actual attributes. A failed assertion leaves only this
        // lambda, not the whole test.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attributes, &seen_stack_size), 0);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran) << ran.error();
    // A default id stands for no thread, so any other value shows that the body has written to it.
    EXPECT_NE(body_thread, std::thread::id{}) << "the body has run by the time the call returns";
    EXPECT_NE(body_thread, std::this_thread::get_id());
    // The system may give more than was asked for, so the size is only bounded from below.
    EXPECT_GE(seen_stack_size, stack_size);
}

}  // namespace
