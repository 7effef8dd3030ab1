// The D-Bus power back end against a private dbus-daemon on which the test
// plays logind: it records Inhibit calls, hands out one end of a pipe as the
// lock, and emits PrepareForSleep.
#include "platform/power/power_dbus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system/silent_system_bus.hpp"
#include "platform/testing/bus_service.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/logind_fake.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/silent_bus.hpp"

// GLib's own locks are invisible to ThreadSanitizer, so the memory calls made
// inside GLib's threads look racy; leave them out so reports show our code.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n";
}

namespace platform::power {
namespace {

using namespace std::chrono_literals;

using platform::testing::close_bus_connection;
using platform::testing::connect_to_bus;
using platform::testing::patience;

// Emits PrepareForSleep(start) from `connection` and returns once the bus has
// routed it: the reply to a later call on the same connection comes after it.
void emit_prepare_for_sleep(GDBusConnection* connection, bool start) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                              g_variant_new("(b)", start), nullptr));
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
}

using platform::testing::FakeLogind;
using platform::testing::InhibitCall;

// Counts resume callbacks and lets the test wait for them.
class ResumeCounter {
public:
    ResumeCallback callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Whether the count reached `expected` within `timeout`.
    bool reaches(int expected, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= expected; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class DbusPowerBackendTest : public ::testing::Test {
protected:
    // Each bus step gets far more time than a private bus needs, however loaded the machine.
    DbusPowerBackend::Options options() const { return {address_, "power test", std::chrono::minutes(1)}; }

    platform::testing::PrivateBus bus_;
    std::string address_ = bus_.address();
    std::optional<FakeLogind> logind_{std::in_place, address_};
};

TEST_F(DbusPowerBackendTest, TakesOneIdleBlockLockThatLastsExactlyAsLongAsTheGuard) {
    DbusPowerBackend backend(options());
    auto acquired = backend.acquire_system_required_request("listening for nudges");
    ASSERT_TRUE(acquired.ok()) << acquired.error();

    const auto calls = logind_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "idle");
    EXPECT_EQ(calls[0].who, "power test");
    EXPECT_EQ(calls[0].why, "listening for nudges");
    EXPECT_EQ(calls[0].mode, "block");

    EXPECT_FALSE(logind_->lock_released(0, 0ms));
    {
        // Moving the guard hands the one lock over; it is not released or taken again.
        PowerRequestGuard moved = std::move(*acquired);
        std::optional<PowerRequestGuard> holder;
        holder.emplace(std::move(moved));
        EXPECT_FALSE(logind_->lock_released(0, 0ms));
        std::thread([&] { holder.reset(); }).join();  // released on another thread
    }
    EXPECT_TRUE(logind_->lock_released(0, patience));
    EXPECT_EQ(logind_->calls().size(), 1u);
}

TEST_F(DbusPowerBackendTest, EachAcquisitionIsItsOwnLock) {
    DbusPowerBackend backend(options());
    auto first = backend.acquire_system_required_request("a");
    auto second = backend.acquire_system_required_request("b");
    ASSERT_TRUE(first.ok() && second.ok());
    { auto release_first = std::move(*first); }
    EXPECT_TRUE(logind_->lock_released(0, patience));
    EXPECT_FALSE(logind_->lock_released(1, 0ms));
}

TEST_F(DbusPowerBackendTest, RefusedLockGivesLogindsReason) {
    logind_->refuse_with("Permission denied");
    DbusPowerBackend backend(options());
    auto acquired = backend.acquire_system_required_request("listening for nudges");
    ASSERT_FALSE(acquired.ok());
    EXPECT_EQ(acquired.error(), "inhibitor lock refused: Permission denied");
}

TEST_F(DbusPowerBackendTest, ResumeCallsBackOnlyForPrepareForSleepFalseFromLogind) {
    DbusPowerBackend backend(options());
    ResumeCounter resumes;
    ASSERT_EQ(backend.register_resume_notifications(resumes.callback()), 0u);

    // Another program on the bus may send the same signal; it is not logind.
    GDBusConnection* impostor = connect_to_bus(address_);
    emit_prepare_for_sleep(impostor, false);
    close_bus_connection(impostor);
    // Going to sleep is not a resume.
    emit_prepare_for_sleep(logind_->connection(), true);
    emit_prepare_for_sleep(logind_->connection(), false);

    // Signals are delivered in order, so a callback for either of the first two
    // would come before the one for the resume and push the count past 1.
    ASSERT_TRUE(resumes.reaches(1, patience));
    EXPECT_FALSE(resumes.reaches(2, 200ms));

    emit_prepare_for_sleep(logind_->connection(), false);
    EXPECT_TRUE(resumes.reaches(2, patience));
}

// A callback that throws reaches neither the bus thread nor the other callbacks,
// and later notices still arrive.
TEST_F(DbusPowerBackendTest, ThrowingResumeCallbackStopsAtTheBackEnd) {
    DbusPowerBackend backend(options());
    ResumeCounter resumes;
    ASSERT_EQ(backend.register_resume_notifications([] { throw std::runtime_error("handler failed"); }), 0u);
    ASSERT_EQ(backend.register_resume_notifications(resumes.callback()), 0u);

    emit_prepare_for_sleep(logind_->connection(), false);
    ASSERT_TRUE(resumes.reaches(1, patience));
    emit_prepare_for_sleep(logind_->connection(), false);
    EXPECT_TRUE(resumes.reaches(2, patience));
}

// After a resume the host gives back its lock and takes a fresh one from inside
// the callback, on the listener's thread.
TEST_F(DbusPowerBackendTest, ResumeCallbackCanTakeAFreshLock) {
    DbusPowerBackend backend(options());
    std::optional<PowerRequestGuard> hold;
    {
        auto first = backend.acquire_system_required_request("before sleep");
        ASSERT_TRUE(first.ok()) << first.error();
        hold.emplace(std::move(*first));
    }
    ResumeCounter resumes;
    std::string callback_error;
    ASSERT_EQ(backend.register_resume_notifications([&, counted = resumes.callback()] {
        hold.reset();
        auto fresh = backend.acquire_system_required_request("after sleep");
        if (fresh) hold.emplace(std::move(*fresh));
        else callback_error = fresh.error();
        counted();
    }),
              0u);

    emit_prepare_for_sleep(logind_->connection(), false);
    ASSERT_TRUE(resumes.reaches(1, patience));
    EXPECT_EQ(callback_error, "");
    EXPECT_TRUE(logind_->lock_released(0, patience));
    EXPECT_FALSE(logind_->lock_released(1, 0ms));
    EXPECT_EQ(logind_->calls().size(), 2u);
}

// A caller's answer callback may hold the back end's last owner (stay-awake's
// state does): the back end then ends on its own thread, once the answer is in.
TEST_F(DbusPowerBackendTest, ItsLastOwnerMayLetGoInTheAnswer) {
    std::promise<void> destroyed;
    std::shared_ptr<DbusPowerBackend> backend(new DbusPowerBackend(options()), [&](DbusPowerBackend* ended) {
        delete ended;
        destroyed.set_value();
    });
    std::promise<void> let_go;
    std::promise<bool> answered;
    backend->acquire_system_required_request_async(
        "listening for nudges",
        [owner = backend, released = let_go.get_future().share(), &answered](Result<PowerRequestGuard> acquired) {
            released.wait();  // until the test has let go: this callback holds the last owner
            answered.set_value(acquired.ok());
        });
    backend.reset();
    let_go.set_value();
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(destroyed.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(logind_->lock_released(0, patience)) << "the lock went with the answer";
}

// Without a reachable bus both operations fail in a way the caller can report.
TEST(DbusPowerBackendWithoutBus, FailsWithClearTextAndNonZeroCode) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/platform-test/system_bus_socket", 1);

    struct Case {
        const char* name;
        DbusPowerBackend::Options options;
    };
    for (const Case& c : {Case{"system bus from the environment", {}},
                          Case{"given address", {"unix:path=/nonexistent/platform-test/bus", "test"}}}) {
        SCOPED_TRACE(c.name);
        DbusPowerBackend backend(c.options);
        auto acquired = backend.acquire_system_required_request("listening for nudges");
        ASSERT_FALSE(acquired.ok());
        EXPECT_EQ(acquired.error().rfind("system bus unavailable: ", 0), 0u) << acquired.error();
        EXPECT_GT(acquired.error().size(), std::string("system bus unavailable: ").size());
        EXPECT_EQ(backend.register_resume_notifications([] {}), DbusPowerBackend::bus_unavailable);
    }

    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A bus socket that takes connections and never answers: every bus step ends
// once the configured time has passed, with a clear text, and the registration
// that setup makes returns at once and reports the failure later.
TEST(DbusPowerBackendWithStalledBus, EveryStepEndsInTimeAndRegistrationNeverWaits) {
    platform::testing::SilentBus silent;
    DbusPowerBackend::Options options{silent.address(), "stalled test"};
    options.step_timeout = 200ms;
    DbusPowerBackend backend(options);
    // A step that waited on the bus without its limit would wait for good.
    const auto bounded = [](const char* step, auto&& action) {
        const auto started = std::chrono::steady_clock::now();
        action();
        EXPECT_LT(std::chrono::steady_clock::now() - started, patience) << step;
    };
    bounded("acquire", [&] {
        auto acquired = backend.acquire_system_required_request("listening for nudges");
        ASSERT_FALSE(acquired.ok());
        EXPECT_EQ(acquired.error(), "system bus unavailable: no answer within 200 ms");
    });
    bounded("register",
            [&] { EXPECT_EQ(backend.register_resume_notifications([] {}), DbusPowerBackend::bus_unavailable); });

    // With a step time of an hour a caller that waited on the bus would show
    // it, however slow a loaded machine makes the call itself; the bus then
    // goes away, so the step fails at once and reports.
    DbusPowerBackend::Options patient_options = options;
    patient_options.step_timeout = std::chrono::hours(1);
    DbusPowerBackend patient(patient_options);
    std::promise<std::uint32_t> outcome;
    auto reported = outcome.get_future();
    const auto started = std::chrono::steady_clock::now();
    patient.register_resume_notifications_async([] {}, [&](std::uint32_t code) { outcome.set_value(code); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, patience) << "the caller (setup) never waits on the bus";
    silent.close();
    ASSERT_EQ(reported.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(reported.get(), DbusPowerBackend::bus_unavailable);
}

// A registration stuck on a bus that does not answer holds no lock that the
// other calls need: a request posted meanwhile (stay-awake's, from the main
// thread) is queued at once, before the registration gives up.
TEST(DbusPowerBackendWithStalledBus, ARegistrationWaitingOnTheBusHoldsUpNoOtherCaller) {
    platform::testing::SilentBus silent;
    std::promise<void> answered;  // outlives the back end, whose worker answers
    DbusPowerBackend backend({silent.address(), "stalled test", std::chrono::hours(1)});
    std::promise<std::uint32_t> registered;
    auto registration = registered.get_future();
    std::jthread registering([&] { registered.set_value(backend.register_resume_notifications([] {})); });
    ASSERT_TRUE(silent.caller_waits(patience)) << "the registration never reached the bus";

    auto posting = std::async(std::launch::async, [&] {
        backend.acquire_system_required_request_async("listening for nudges",
                                                      [&](Result<PowerRequestGuard>) { answered.set_value(); });
        return registration.wait_for(0s) == std::future_status::ready;
    });
    const bool posted_in_time = posting.wait_for(patience) == std::future_status::ready;
    silent.close();  // the registration (and the request) now fail at once
    registering.join();
    EXPECT_TRUE(posted_in_time) << "the request waited on the registration's bus step";
    EXPECT_FALSE(posting.get()) << "the request was posted only once the registration had given up";
    EXPECT_EQ(registration.get(), DbusPowerBackend::bus_unavailable);
    EXPECT_EQ(answered.get_future().wait_for(patience), std::future_status::ready);
}

// Start-up judged the system bus silent (a loaded machine kept it from
// answering in time) and steered the libraries away; the back end on the
// system bus still takes its lock and hears resume notices from logind.
TEST_F(DbusPowerBackendTest, TheSystemBusJudgedSilentAtStartUpStillServesTheBackEnd) {
    platform::testing::SlowBus slow(address_);
    platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", slow.address());
    ASSERT_TRUE(platform::system_bus::steer_clear_of_a_silent_system_bus(300ms));
    slow.wake_up();

    DbusPowerBackend backend({"", "power test", std::chrono::minutes(1)});  // the system bus
    auto acquired = backend.acquire_system_required_request("listening for nudges");
    ASSERT_TRUE(acquired.ok()) << acquired.error();
    EXPECT_EQ(logind_->locks_granted(), 1u);
    ResumeCounter resumes;
    ASSERT_EQ(backend.register_resume_notifications(resumes.callback()), 0u);
    emit_prepare_for_sleep(logind_->connection(), false);
    EXPECT_TRUE(resumes.reaches(1, patience));
}

}  // namespace
}  // namespace platform::power
