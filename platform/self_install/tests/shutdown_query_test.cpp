// The session-end query against a private bus on which the test plays logind
// and answers its PreparingForShutdown property.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/self_install/self_install.hpp"
#include "platform/testing/bus_service.hpp"
#include "platform/testing/files.hpp"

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
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        const std::string address = g_test_dbus_get_bus_address(bus);
        platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", address);
        FakeLogind logind(address);
        EXPECT_FALSE(platform::self_install::system_is_shutting_down());
        logind.preparing_for_shutdown = true;
        EXPECT_TRUE(platform::self_install::system_is_shutting_down());
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

// A bus that takes the connection and never answers (its daemon stopped): the
// question ends after 1 s with "not shutting down", so an exit never waits on it.
TEST(ShutdownQueryTest, ASilentBusCountsAsNotShuttingDownWithinASecond) {
    platform::testing::TempFolder folder;
    const std::string path = (folder / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    platform::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::self_install::system_is_shutting_down());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    ::close(listener);
}

}  // namespace
