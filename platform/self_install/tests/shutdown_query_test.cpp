// The session-end query against a private bus on which the test plays logind
// and answers its PreparingForShutdown property.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/self_install/self_install.hpp"
#include "platform/system/silent_system_bus.hpp"
#include "platform/testing/bus_service.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/silent_bus.hpp"

// GLib's own locks are invisible to ThreadSanitizer; keep its reports to our code.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n";
}

namespace {

constexpr const char* manager_xml = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <property name="PreparingForShutdown" type="b" access="read"/>
  </interface>
</node>)";

class FakeLogind {
public:
    explicit FakeLogind(const std::string& address)
        : service_(address, manager_xml, "/org/freedesktop/login1", &vtable, this, "org.freedesktop.login1") {}

    std::atomic<bool> preparing_for_shutdown{false};

private:
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                  gpointer self) {
        return g_variant_new_boolean(static_cast<FakeLogind*>(self)->preparing_for_shutdown.load());
    }

    static constexpr GDBusInterfaceVTable vtable = {nullptr, &FakeLogind::get_property, nullptr, {}};
    platform::testing::BusService service_;
};

TEST(ShutdownQueryTest, FollowsLogindsPreparingForShutdown) {
    platform::testing::PrivateBus bus;
    platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    FakeLogind logind(bus.address());
    EXPECT_FALSE(platform::self_install::system_is_shutting_down());
    logind.preparing_for_shutdown = true;
    EXPECT_TRUE(platform::self_install::system_is_shutting_down());
}

// A bus that takes the connection and never answers (its daemon stopped): the
// question ends after its 1 s limit with "not shutting down", so an exit never
// waits on it for good.
TEST(ShutdownQueryTest, ASilentBusCountsAsNotShuttingDownOnceItsLimitHasPassed) {
    platform::testing::SilentBus silent;
    platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", silent.address());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::self_install::system_is_shutting_down());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The limit has passed, and a question without one would wait for good.
    EXPECT_LT(took, platform::testing::patience);
}

// Start-up judged the bus silent (a loaded machine kept it from answering in
// time) and steered the libraries away; the question still reaches logind.
TEST(ShutdownQueryTest, ABusJudgedSilentAtStartUpIsStillAsked) {
    platform::testing::PrivateBus bus;
    platform::testing::SlowBus slow(bus.address());
    platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", slow.address());
    ASSERT_TRUE(platform::system_bus::steer_clear_of_a_silent_system_bus(std::chrono::milliseconds(300)));
    slow.wake_up();
    FakeLogind logind(bus.address());
    logind.preparing_for_shutdown = true;
    EXPECT_TRUE(platform::self_install::system_is_shutting_down());
}

}  // namespace
