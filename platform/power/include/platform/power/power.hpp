#pragma once
// Keeping the system awake and hearing about resumes from sleep.
//
// A "system-required" request stops the system from suspending because the user
// has been inactive; it does not keep the display on and does not stop a suspend
// that the user asks for. The request exists exactly as long as its
// PowerRequestGuard. Resume notices arrive on a thread of the back end's choosing.
//
// Each operating system has its own back end behind PowerBackend (D-Bus on Linux,
// the power-request calls on Windows); tests swap in a recording fake
// (platform/testing/power_fake.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::power {

// What a back end hands out for one request. Its destructor ends the request;
// it never fails loudly (there is nobody left to tell).
class HeldPowerRequest {
public:
    virtual ~HeldPowerRequest() = default;
};

// The single owner of one system-required request: movable, not copyable,
// and it may be destroyed on another thread than the one that created it.
// Destroying it (or assigning another guard over it) releases the request.
class PowerRequestGuard {
public:
    explicit PowerRequestGuard(std::unique_ptr<HeldPowerRequest> held) : held_(std::move(held)) {}
    PowerRequestGuard(PowerRequestGuard&&) noexcept = default;
    PowerRequestGuard& operator=(PowerRequestGuard&&) noexcept = default;
    PowerRequestGuard(const PowerRequestGuard&) = delete;
    PowerRequestGuard& operator=(const PowerRequestGuard&) = delete;
    ~PowerRequestGuard() = default;

private:
    std::unique_ptr<HeldPowerRequest> held_;
};

// Called once for every resume from sleep.
using ResumeCallback = std::function<void()>;

class PowerBackend {
public:
    virtual ~PowerBackend() = default;

    // Takes a new system-required request labelled with `reason`, or answers
    // the system's error text.
    virtual Result<PowerRequestGuard> acquire_system_required_request(std::string_view reason) = 0;

    // Calls `on_resume` for every later resume, for the rest of the back end's
    // life. Answers 0 when registered, otherwise a non-zero code of the back end
    // (see the back end's own header comment); the callback is then never called.
    virtual std::uint32_t register_resume_notifications(ResumeCallback on_resume) = 0;

    // The same two without waiting, for callers that must never wait on the
    // system (the main thread; a thread that holds a lock others need): the
    // outcome arrives through the last argument, on a thread of the back end's
    // choosing, or on the caller's own before the call returns. A back end whose
    // calls never wait keeps these defaults.
    virtual void acquire_system_required_request_async(std::string reason,
                                                       std::function<void(Result<PowerRequestGuard>)> done) {
        done(acquire_system_required_request(reason));
    }
    virtual void register_resume_notifications_async(ResumeCallback on_resume,
                                                     std::function<void(std::uint32_t)> on_registered) {
        on_registered(register_resume_notifications(std::move(on_resume)));
    }
};

// The back end of the running operating system. It lives until the process
// ends, so a registration made through it is never undone.
std::shared_ptr<PowerBackend> system_backend();

// Shorthands for the system back end.
inline Result<PowerRequestGuard> acquire_system_required_request(std::string_view reason) {
    return system_backend()->acquire_system_required_request(reason);
}
inline std::uint32_t register_resume_notifications(ResumeCallback on_resume) {
    return system_backend()->register_resume_notifications(std::move(on_resume));
}

}  // namespace platform::power
