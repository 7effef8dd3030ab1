#pragma once
// The Linux power back end, over D-Bus to systemd-logind on the system bus.
//
// A system-required request is a logind inhibitor lock of the kind "idle" in
// "block" mode. logind documents "idle" as keeping the system from going idle,
// which is what leads to automatic suspend after inactivity; it says nothing
// about the display, so the screen may still blank and lock. The stronger kind
// "sleep" would also refuse a suspend that the user asks for (menu, lid,
// `systemctl suspend`), which a system-required request must not do. The
// desktop portal's Inhibit with its suspend flag means much the same, but lives
// on the session bus behind a portal service that many machines lack, and its
// request is ended by a method call rather than by closing a descriptor; the
// logind lock is a file descriptor, so it ends exactly when the guard closes it,
// or when the process dies, and resume notices come from the same service.
//
// Resume notices are logind's PrepareForSleep(false) signal, accepted only from
// the owner of the name "org.freedesktop.login1".
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power/power.hpp"

namespace platform::power {

class DbusPowerBackend final : public PowerBackend {
public:
    // Codes of register_resume_notifications.
    static constexpr std::uint32_t bus_unavailable = 1;  // the bus could not be reached

    struct Options {
        std::string bus_address;  // empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS or the standard socket)
        std::string who;          // shown by `systemd-inhibit --list`; empty: the application name GLib knows
        // Each bus step (connect, inhibit, the round trip after subscribing)
        // gives up after this long: a bus that takes connections and never
        // answers must not hold anyone.
        std::chrono::milliseconds step_timeout{5000};
    };

    DbusPowerBackend() : DbusPowerBackend(Options{}) {}
    explicit DbusPowerBackend(Options options);
    ~DbusPowerBackend() override;  // stops listening for resume notices

    DbusPowerBackend(const DbusPowerBackend&) = delete;
    DbusPowerBackend& operator=(const DbusPowerBackend&) = delete;

    Result<PowerRequestGuard> acquire_system_required_request(std::string_view reason) override;
    std::uint32_t register_resume_notifications(ResumeCallback on_resume) override;
    // Both run on the back end's own thread, one bus step after another.
    void acquire_system_required_request_async(std::string reason,
                                               std::function<void(Result<PowerRequestGuard>)> done) override;
    void register_resume_notifications_async(ResumeCallback on_resume,
                                             std::function<void(std::uint32_t)> on_registered) override;

private:
    struct Listener;
    class Worker;

    // A connection that hears resume notices, with its thread running; null
    // (and `error_text` says why) when the bus cannot be reached.
    std::unique_ptr<Listener> start_listener(std::string& error_text);
    void notify_resume();
    void post(std::function<void()> work);  // runs `work` on the worker thread

    Options options_;
    // Guards the three fields below; never held across a bus step.
    std::mutex mutex_;
    std::unique_ptr<Listener> listener_;
    std::vector<ResumeCallback> callbacks_;
    std::unique_ptr<Worker> worker_;  // made on first use; guarded by mutex_
};

}  // namespace platform::power
