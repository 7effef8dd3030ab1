#include "stay_awake/stay_awake.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/core/log.hpp"
#include "settings/settings.hpp"

namespace corvane {

namespace log = platform::log;

namespace {
constexpr const char* log_target = "stay_awake";
}  // namespace

// The one place that reaches into the state's fields; every function here runs
// with `lock` held on the state's mutex. A request that the rule asks for is
// taken once the lock is let go (when the access ends), so no thread waiting
// for the lock waits on the power system.
struct StayAwakeAccess {
    std::shared_ptr<StayAwakeState> owner;
    StayAwakeState& state;
    std::unique_lock<std::mutex> lock;
    bool start_acquiring = false;

    explicit StayAwakeAccess(std::shared_ptr<StayAwakeState> locked)
        : owner(std::move(locked)), state(*owner), lock(state.mutex_) {}
    ~StayAwakeAccess() {
        if (!start_acquiring) return;
        lock.unlock();
        acquire(owner);
    }
    StayAwakeAccess(const StayAwakeAccess&) = delete;
    StayAwakeAccess& operator=(const StayAwakeAccess&) = delete;

    bool rule_holds() const {
        // A NaN compares false, so it never holds.
        return state.enabled_ && state.sidecar_ && state.idle_ && *state.idle_ < idle_limit_seconds;
    }

    // Asks the power system for a request; its answer is kept only if the rule
    // still holds when it arrives. At most one request is asked for at a time.
    static void acquire(const std::shared_ptr<StayAwakeState>& owner) {
        owner->power_->acquire_system_required_request_async(
            std::string(hold_reason), [owner](platform::Result<platform::power::PowerRequestGuard> request) {
                StayAwakeAccess access(owner);
                access.answer(std::move(request));
            });
    }

    void answer(platform::Result<platform::power::PowerRequestGuard> request) {
        state.acquiring_ = false;
        const bool wanted_meanwhile = std::exchange(state.wanted_meanwhile_, false);
        if (std::exchange(state.answer_dropped_, false)) {
            // The exit came first: what the answer brought goes back unlogged,
            // before the lock is let go.
            if (request) {
                [[maybe_unused]] auto unwanted = std::move(*request);
            }
            return;
        }
        if (!request) {
            log::warn(log_target, "could not acquire hold: " + request.error());
            // An evaluation that came while this request was out tries again
            // now (and warns again if that fails too); otherwise the next one will.
            if (wanted_meanwhile) reconcile_hold();
            return;
        }
        if (!rule_holds() || state.hold_) {
            // No longer wanted: given back before the lock is let go. Left to
            // the parameter, it would outlive the lock, and another thread
            // could take a second request meanwhile.
            [[maybe_unused]] auto unwanted = std::move(*request);
            return;
        }
        state.hold_.emplace(std::move(*request));
        log::info(log_target, "hold acquired");
    }

    void reconcile_hold() {
        const bool holds = rule_holds();
        if (holds && !state.hold_) {
            if (!state.acquiring_) {
                state.acquiring_ = true;
                start_acquiring = true;
            } else {
                state.wanted_meanwhile_ = true;
            }
        } else if (!holds && state.hold_) {
            state.hold_.reset();
            log::info(log_target, std::string("hold released (enabled=") + (state.enabled_ ? "true" : "false") +
                                      ", sidecar=" + (state.sidecar_ ? "true" : "false") +
                                      ", idle=" + format_idle(state.idle_) + ")");
        }
    }

    void set_idle(double idle_seconds) {
        state.sidecar_ = true;
        state.idle_ = idle_seconds;
        reconcile_hold();
    }

    void set_sidecar_stopped() {
        state.sidecar_ = false;
        state.idle_.reset();
        reconcile_hold();
    }

    void set_enabled(bool enabled) {
        state.enabled_ = enabled;
        reconcile_hold();
    }

    bool enabled() const { return state.enabled_; }

    // Empties the hold without asking the rule; true when there was one.
    bool drop_hold() {
        if (!state.hold_) return false;
        state.hold_.reset();
        return true;
    }

    // The exit's release: a request still out is given back when it comes.
    bool drop_hold_for_exit() {
        if (state.acquiring_) state.answer_dropped_ = true;
        return drop_hold();
    }

    std::shared_ptr<platform::power::PowerBackend> power() const { return state.power_; }
};

namespace {

// Shortest digits that read back as the same value; `format` picks plain
// decimal or exponent form.
std::string shortest_digits(double value, std::chars_format format) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, format).ptr;
    return std::string(buffer, end);
}

}  // namespace

std::string format_idle(std::optional<double> idle_seconds) {
    if (!idle_seconds) return "None";
    const double value = *idle_seconds;
    std::string text;
    if (std::isnan(value)) {
        text = "NaN";
    } else if (std::isinf(value)) {
        text = value < 0 ? "-inf" : "inf";
    } else if (value == 0.0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e16)) {
        // Plain decimal, always with a fractional part: 2700.0, 0.0001, -0.0.
        text = shortest_digits(value, std::chars_format::fixed);
        if (text.find('.') == std::string::npos) text += ".0";
    } else {
        // Exponent form without a plus sign or leading zeros: 1e20, 1.5e-7.
        const std::string scientific = shortest_digits(value, std::chars_format::scientific);
        const auto e = scientific.find('e');
        text = scientific.substr(0, e + 1);
        std::string_view exponent(scientific);
        exponent.remove_prefix(e + 1);
        if (exponent.front() == '-') text += '-';
        if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
        while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
        text += exponent;
    }
    return "Some(" + text + ")";
}

platform::Result<std::filesystem::path> stay_awake_settings_path(const platform::App& app) {
    auto folder = app_data_folder(app);
    if (!folder) return platform::fail(folder.error());
    return *folder / "stay_awake.json";
}

bool read_stay_awake_enabled(const platform::App& app) {
    auto path = stay_awake_settings_path(app);
    return path ? read_enabled_setting(*path, true) : true;
}

bool get_stay_awake_enabled(const platform::App& app) {
    auto state = app.state<StayAwakeState>();
    if (!state) return read_stay_awake_enabled(app);
    return StayAwakeAccess(state).enabled();
}

platform::Result<void> set_stay_awake_enabled(const platform::App& app, bool enabled) {
    // The file first: when it cannot be written, the setting in memory and the
    // hold stay as they are.
    auto path = stay_awake_settings_path(app);
    if (!path) return platform::fail(path.error());
    auto written = write_enabled_setting(*path, enabled);
    if (!written) return written;

    if (auto state = app.state<StayAwakeState>()) StayAwakeAccess(state).set_enabled(enabled);
    return {};
}

// The power back end of every platform the host is built for can take a request.
bool stay_awake_supported() { return true; }

void report_idle(const platform::App& app, double idle_seconds) {
    if (auto state = app.state<StayAwakeState>()) StayAwakeAccess(state).set_idle(idle_seconds);
}

void report_sidecar_stopped(const platform::App& app) {
    if (auto state = app.state<StayAwakeState>()) StayAwakeAccess(state).set_sidecar_stopped();
}

void release_hold_on_exit(const platform::App& app) {
    auto state = app.state<StayAwakeState>();
    if (!state) return;
    StayAwakeAccess access(state);
    if (access.drop_hold_for_exit()) log::info(log_target, "hold released (app exit)");
}

void on_system_resume(const platform::App& app) {
    log::info(log_target, "system resumed");
    if (auto state = app.state<StayAwakeState>()) {
        // A request taken before the sleep may no longer count with the
        // system; give it back quietly and take a fresh one if the rule allows.
        StayAwakeAccess access(state);
        access.drop_hold();
        access.reconcile_hold();
    }
    // The lock is free again: sending reaches into the web views.
    if (auto sent = app.emit_to_ui("power:resume", nullptr); !sent) {
        log::warn(log_target, "resume event not delivered: " + sent.error());
    }
}

void register_resume_notifications(const platform::App& app) {
    auto state = app.state<StayAwakeState>();
    auto power = state ? StayAwakeAccess(state).power() : platform::power::system_backend();
    // The callback keeps its own copy of the handle for as long as notices can
    // come. Setup runs on the main thread, which never waits on the system:
    // the outcome is logged when it is known.
    power->register_resume_notifications_async(
        [app] { on_system_resume(app); },
        [](std::uint32_t code) {
            if (code == 0) {
                log::info(log_target, "resume notifications registered");
            } else {
                log::warn(log_target, "resume notifications unavailable (error " + std::to_string(code) +
                                          "); nudges after wake wait for the next poll");
            }
        });
}

}  // namespace corvane
