// The session-end query against a private bus on which the test plays logind
// and answers its PreparingForShutdown property.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/self_install.hpp"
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
    explicit FakeLogind(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        node_ = g_dbus_node_info_new_for_xml(manager_xml, nullptr);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        static const GDBusInterfaceVTable vtable = {nullptr, &FakeLogind::get_property, nullptr, {}};
        g_main_context_push_thread_default(context_);
        g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node_->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~FakeLogind() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_dbus_node_info_unref(node_);
    }

    std::atomic<bool> preparing_for_shutdown{false};

private:
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GError**, gpointer self) {
        return g_variant_new_boolean(static_cast<FakeLogind*>(self)->preparing_for_shutdown.load());
    }

    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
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

}  // namespace
