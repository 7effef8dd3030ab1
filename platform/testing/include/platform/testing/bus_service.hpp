#pragma once
// A stand-in for a system service in back-end tests: one D-Bus object served
// on a thread of its own from a private bus, under a well-known name that it
// owns. The test's fake gives the interface and the handlers; this holds the
// connection, the registration, the name and the thread.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace platform::testing {

// A private bus daemon, up for as long as this lives.
class PrivateBus {
public:
    PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
    ~PrivateBus() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const { return g_test_dbus_get_bus_address(bus_); }

private:
    GTestDBus* bus_;
};

// A new connection to the message bus at `address`; null (and a test failure) when it cannot be made.
inline GDBusConnection* connect_to_bus(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return connection;
}

// Closes and lets go of a connection made by connect_to_bus.
inline void close_bus_connection(GDBusConnection* connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

class BusService {
public:
    // Serves the first interface of `interface_xml` at `path` through `vtable`
    // (its handlers get `handler_data` and run on the service's thread) and
    // owns `name` on the bus at `address`.
    BusService(const std::string& address, const char* interface_xml, const char* path,
               const GDBusInterfaceVTable* vtable, gpointer handler_data, const char* name) {
        connection_ = connect_to_bus(address);
        node_ = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);

        // Handlers are called in the context that was the thread default at registration.
        g_main_context_push_thread_default(context_);
        registration_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0], vtable, handler_data,
                                                          nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        EXPECT_NE(registration_, 0u);

        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        guint32 outcome = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &outcome);
            g_variant_unref(reply);
        }
        EXPECT_EQ(outcome, 1u) << "could not own " << name;

        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }

    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    ~BusService() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_dbus_connection_unregister_object(connection_, registration_);
        close_bus_connection(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_dbus_node_info_unref(node_);
    }

    // The service's own connection, e.g. to emit its signals.
    GDBusConnection* connection() const { return connection_; }

private:
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
};

}  // namespace platform::testing
