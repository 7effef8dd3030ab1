#include "platform/system/system_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/environment.hpp"
#include "platform/core/log.hpp"

namespace platform::system_bus {
namespace {

constexpr const char* log_target = "system_bus";

// Where a steered process's libraries look for the system bus: nothing is
// there, so every connection fails at once.
constexpr const char* address_that_fails_at_once = "unix:path=/nonexistent/system-bus-did-not-answer";

constexpr auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// Cancels a blocking GIO call that has not ended within the time given.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!ended_changed_.wait_for(lock, limit, [&] { return ended_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread timer_;
};

// The probe's child: connects without a limit of its own (the parent keeps
// the time) and writes one byte, 'y' for a bus that answered. Nothing of it
// reaches the program's output.
[[noreturn]] void probe_in_child(int verdict_fd) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    char verdict = 'n';
    const std::string bus_address = address();
    if (!bus_address.empty()) {
        if (GDBusConnection* connection =
                g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr)) {
            verdict = 'y';
            g_object_unref(connection);
        }
    }
    [[maybe_unused]] const ssize_t written = ::write(verdict_fd, &verdict, 1);
    ::_exit(0);
}

// The real address of a bus that start-up judged silent, kept when the
// libraries were steered away from it. Written only before any thread runs.
std::string& steered_from() {
    static std::string address;
    return address;
}

// The address the libraries of this process see (the steered one, once steered).
std::optional<std::string> address_for_libraries(std::string& error_text) {
    GError* error = nullptr;
    gchar* system_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system_address) {
        error_text = std::string("system bus unavailable: ") + (error ? error->message : "no address");
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string text = system_address;
    g_free(system_address);
    return text;
}

// The system bus's real address: the one the libraries see, unless they were
// steered away from it. Start-up's probe has a limit that a loaded machine can
// outlast with a bus that works; connections with limits of their own still
// try the real bus, so a bus that was merely slow serves them.
std::optional<std::string> system_address(std::string& error_text) {
    auto seen = address_for_libraries(error_text);
    if (seen && *seen == address_that_fails_at_once && !steered_from().empty()) return steered_from();
    return seen;
}

}  // namespace

std::string address() {
    std::string unused;
    return system_address(unused).value_or("");
}

GDBusConnection* connect(const std::string& bus_address, std::chrono::milliseconds limit, std::string& error_text) {
    GError* error = nullptr;
    std::string chosen = bus_address;
    if (chosen.empty()) {
        const auto system = system_address(error_text);
        if (!system) return nullptr;
        chosen = *system;
    }
    const Deadline deadline(limit);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(chosen.c_str(), flags, nullptr, deadline.cancellable(), &error);
    if (!connection) {
        error_text = "system bus unavailable: " + (deadline.passed()
                                                       ? "no answer within " + std::to_string(limit.count()) + " ms"
                                                       : std::string(error ? error->message : "unknown error"));
    }
    g_clear_error(&error);
    return connection;
}

void disconnect(GDBusConnection* connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

namespace {

// Milliseconds left until `deadline`, never negative and rounded up: a poll
// timeout that does not give up before the deadline.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// The socket of an address that names one plain socket path ("unix:path=/x",
// nothing escaped, no other key, no second address); nothing for any other form.
std::optional<std::string> plain_socket_path(const std::string& bus_address) {
    constexpr std::string_view prefix = "unix:path=";
    if (!bus_address.starts_with(prefix)) return std::nullopt;
    const std::string path = bus_address.substr(prefix.size());
    if (path.empty() || path.find_first_of("%,;") != std::string::npos) return std::nullopt;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return path;
}

// Asks the bus at a socket path for its authentication mechanisms, the first
// step of every D-Bus connection, and waits for the reply line until `deadline`.
// Without a fork or a thread, and in well under a millisecond when the bus
// answers or nothing listens. Nothing when it cannot tell (the socket's backlog
// is full): the forked probe then decides.
std::optional<Probe> probe_socket(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un socket_address{};
    socket_address.sun_family = AF_UNIX;
    std::memcpy(socket_address.sun_path, path.c_str(), path.size() + 1);
    std::optional<Probe> found;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS && errno != EINTR) found = Probe::absent;
    } else {
        // A nul byte, then a request to list the mechanisms, which every bus
        // answers with a REJECTED line.
        constexpr char request[] = "\0AUTH\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
            found = Probe::absent;
        } else {
            for (;;) {
                pollfd readable{fd, POLLIN, 0};
                const int polled = ::poll(&readable, 1, milliseconds_until(deadline));
                if (polled < 0 && errno == EINTR) continue;
                if (polled <= 0) {
                    found = Probe::silent;
                    break;
                }
                char reply = 0;
                const ssize_t got = ::recv(fd, &reply, 1, 0);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                found = got == 1 ? Probe::answers : Probe::absent;  // the end of the stream: it hung up
                break;
            }
        }
    }
    ::close(fd);
    return found;
}

// Tries the bus from a child process, for an address that probe_socket cannot
// read: the child connects through GIO, which understands every address form.
Probe probe_in_forked_child(std::chrono::steady_clock::time_point deadline) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Probe::answers;  // cannot tell: leave the bus to the libraries
    const pid_t child = ::fork();
    if (child == 0) probe_in_child(ends[1]);
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return Probe::answers;
    }

    char verdict = 0;
    bool told = false;  // the child wrote its verdict, or ended without one
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled > 0) {
            told = true;
            ssize_t got;
            while ((got = ::read(ends[0], &verdict, 1)) < 0 && errno == EINTR) {
            }
            if (got != 1) verdict = 0;
        }
        break;
    }
    ::close(ends[0]);
    if (!told) ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!told) return Probe::silent;
    return verdict == 'y' ? Probe::answers : Probe::absent;
}

// The system bus's address by GLib's own rule (DBUS_SYSTEM_BUS_ADDRESS when
// set, else the standard socket), read without GLib: GIO's first use starts its
// worker thread, and the probe forks, which it must do with no other thread
// about (a child forked while that thread held one of GLib's locks would wait
// on it for ever).
std::string address_without_glib() {
    const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return set ? set : "unix:path=/var/run/dbus/system_bus_socket";
}

}  // namespace

Probe probe(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (const auto path = plain_socket_path(address_without_glib())) {
        if (const auto found = probe_socket(*path, deadline)) return *found;
    }
    return probe_in_forked_child(deadline);
}

bool steer_clear_of_a_silent_system_bus(std::chrono::milliseconds limit) {
    if (probe(limit) != Probe::silent) return false;  // a bus that answers, or none, fails fast anyway
    steered_from() = address();
    environment::set_for_this_process_only("DBUS_SYSTEM_BUS_ADDRESS", address_that_fails_at_once);
    log::warn(log_target, "the system bus does not answer; going on without it",
              {{"limit_ms", std::to_string(limit.count())}});
    return true;
}

}  // namespace platform::system_bus
