#pragma once
// A real user keyring for tests: a private session bus daemon (whose service
// folder is empty, so nothing is ever activated on it) and, unless the test
// wants none, a gnome-keyring-daemon serving the Secret Service on it, started
// with a password on its standard input so that it makes a "login" collection,
// unlocked, as the default. Both have their own home and runtime folders.
// While this lives, DBUS_SESSION_BUS_ADDRESS names the private bus.
//
// The bus is started here rather than through PrivateBus (GTestDBus): libsecret
// keeps its service object, and with it GLib's shared session connection, for
// the process, and GTestDBus's teardown waits for that connection to go.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/bus_service.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/processes.hpp"

extern char** environ;

namespace platform::testing {

class KeyringDaemon {
public:
    enum class Service { keyring, none };

    explicit KeyringDaemon(Service service = Service::keyring) {
        std::filesystem::create_directories(folder_ / "services");
        for (const char* name : {"home", "data", "config", "cache", "run"}) {
            std::filesystem::create_directories(folder_ / name);
        }
        std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
        start_bus();
        const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (previous != nullptr) previous_address_ = previous;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        connection_ = connect_to_bus(address_);
        if (service == Service::keyring) start_keyring();
    }

    ~KeyringDaemon() {
        if (connection_ != nullptr) close_bus_connection(connection_);
        for (pid_t pid : {keyring_pid_, bus_pid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (previous_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    const std::string& address() const { return address_; }
    // The daemons' home, runtime folder and message files.
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Holds the keyring daemon still, as a wedged one would be; `resume` lets it go on.
    void stop() { ::kill(keyring_pid_, SIGSTOP); }
    void resume() { ::kill(keyring_pid_, SIGCONT); }

    // Locks the default collection, as a session that locked its keyring would.
    void lock_default_collection() {
        GVariant* reply = call("Lock", g_variant_new("(@ao)", g_variant_new_objv(login_objects, 1)));
        if (reply) g_variant_unref(reply);
    }

    // The items of `schema_name` in the keyring, locked or not.
    std::size_t item_count(const std::string& schema_name) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema_name.c_str());
        GVariant* reply = call("SearchItems", g_variant_new("(a{ss})", &attributes));
        if (reply == nullptr) return 0;
        GVariant* unlocked = g_variant_get_child_value(reply, 0);
        GVariant* locked = g_variant_get_child_value(reply, 1);
        const std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(reply);
        return count;
    }

private:
    static constexpr const char* login_objects[] = {"/org/freedesktop/secrets/collection/login"};

    GVariant* call(const char* method, GVariant* arguments) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.secrets",
                                                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                                      method, arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      static_cast<int>(patience.count()), nullptr, &error);
        EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return reply;
    }

    void start_bus() {
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                              << "<listen>unix:dir=" << folder_.path().string() << "</listen>"
                              << "<servicedir>" << (folder_ / "services").string() << "</servicedir>"
                              << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Its messages go to a file: a daemon left behind by a crashed test
        // must not hold the test's output open.
        const auto log = (folder_ / "bus.log").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string config_argument = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", config_argument.c_str(), "--nofork", "--print-address", nullptr};
        ASSERT_EQ(::posix_spawnp(&bus_pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The address line comes once the bus listens.
        char byte = 0;
        while (::read(out[0], &byte, 1) == 1 && byte != '\n') address_ += byte;
        ::close(out[0]);
        ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";
    }

    void start_keyring() {
        std::vector<std::string> environment = {"HOME=" + (folder_ / "home").string(),
                                                "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                                "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                                "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                                                "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                                "DBUS_SESSION_BUS_ADDRESS=" + address_,
                                                "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const auto log = (folder_ / "keyring.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const char* argv[] = {"gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets", nullptr};
        ASSERT_EQ(::posix_spawnp(&keyring_pid_, "gnome-keyring-daemon", &actions, nullptr, const_cast<char**>(argv),
                                 envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        // The password unlocks (and here first makes) the login collection.
        ASSERT_EQ(::write(in[1], "test-password", 13), 13);
        ::close(in[1]);
        ASSERT_TRUE(wait_until([this] { return default_collection_ready(); }, patience))
            << "the keyring made no default collection";
    }

    bool default_collection_ready() {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(patience.count()), nullptr, nullptr);
        if (reply == nullptr) return false;
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        const bool ready = std::string(path) != "/";
        g_variant_unref(reply);
        return ready;
    }

    TempFolder folder_;
    std::string address_;
    std::optional<std::string> previous_address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace platform::testing
