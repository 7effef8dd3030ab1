#pragma once
// logind's stand-in for power tests: owns "org.freedesktop.login1" on a
// private bus, records Inhibit calls, hands out one end of a pipe as each
// lock (the test sees the lock end when every copy of the other end is
// closed), and can refuse calls or keep its answers back until told.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/bus_service.hpp"

namespace platform::testing {

inline constexpr const char* logind_manager_xml = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep">
      <arg name="start" type="b"/>
    </signal>
  </interface>
</node>)";

struct InhibitCall {
    std::string what, who, why, mode;
};

class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) {
        service_.emplace(address, logind_manager_xml, "/org/freedesktop/login1", &vtable, this,
                         "org.freedesktop.login1");
    }

    ~FakeLogind() {
        answer_held_calls();
        service_.reset();  // no call is served while the lock ends close
        for (int fd : lock_read_ends_) ::close(fd);
    }

    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Later calls fail with this text (none: they are granted again).
    void refuse_with(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(message);
    }

    // Later calls are recorded but not answered until answer_held_calls().
    void hold_answers() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    // Answers every call kept back so far, and later calls at once.
    void answer_held_calls() {
        std::vector<GDBusMethodInvocation*> held;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto* invocation : held) answer(invocation);
    }

    std::vector<InhibitCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Whether `count` calls have arrived within `timeout`.
    bool calls_reach(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

    // Whether every holder of lock `index` has closed it, waiting up to `timeout`.
    bool lock_released(std::size_t index, std::chrono::milliseconds timeout) const {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            if (index >= lock_read_ends_.size()) return false;
            fd = lock_read_ends_[index];
        }
        pollfd watch{fd, POLLIN, 0};
        return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1 && (watch.revents & POLLHUP);
    }

    // How many locks were handed out.
    std::size_t locks_granted() const {
        std::lock_guard lock(mutex_);
        return lock_read_ends_.size();
    }

    GDBusConnection* connection() const { return service_->connection(); }

private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<FakeLogind*>(self_pointer);
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back({what, who, why, mode});
            self->changed_.notify_all();
            if (self->holding_) {
                self->held_.push_back(invocation);
                return;
            }
        }
        self->answer(invocation);
    }

    // Refuses or grants, as set now.
    void answer(GDBusMethodInvocation* invocation) {
        std::lock_guard lock(mutex_);
        if (refusal_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       refusal_->c_str());
            return;
        }
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        lock_read_ends_.push_back(ends[0]);
        GUnixFDList* fds = g_unix_fd_list_new();
        g_unix_fd_list_append(fds, ends[1], nullptr);  // keeps its own copy
        ::close(ends[1]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    static constexpr GDBusInterfaceVTable vtable = {&FakeLogind::on_method_call, nullptr, nullptr, {}};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<InhibitCall> calls_;
    std::vector<int> lock_read_ends_;
    std::optional<std::string> refusal_;
    bool holding_ = false;
    std::vector<GDBusMethodInvocation*> held_;
    // Last, so it starts serving once the rest is ready.
    std::optional<BusService> service_;
};

}  // namespace platform::testing
