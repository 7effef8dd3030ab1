#include "platform/system/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/system/files.hpp"
#include "platform/system/known_folders.hpp"
#include "posix.hpp"

namespace platform {
namespace {
constexpr const char* log_target = "single_instance";
}  // namespace

namespace single_instance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view hand_over_magic = "single-instance/2";  // first field of every hand-over message
constexpr std::string_view acknowledgement = "ok";
constexpr std::string_view refusal = "refused";  // the running instance cannot take this hand-over
constexpr size_t max_message_bytes = 1 << 20;    // far above any real command line
constexpr int receive_timeout_seconds = 5;       // a stalled sender cannot hold the receiver longer
constexpr auto retry_pause = std::chrono::milliseconds(10);

using posix::last_os_error;
using posix::UniqueFd;

// Only what may stand in a file name; anything else becomes "_".
std::string file_stem(std::string_view name) {
    std::string stem;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        stem += plain ? c : '_';
    }
    return stem.empty() || stem.front() == '.' ? "app" + stem : stem;
}

// A folder of this user alone: a real folder (not a link), owned by us, closed to group and others.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> absolute_from_environment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket_path.string();
    if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The hand-over message: every field ends with a NUL byte, which no argument
// of a command line can contain. Fields: the magic, the working folder, the
// activation token (empty: none), argv.
std::string encode(const Launch& launch) {
    std::string message;
    auto add = [&message](std::string_view field) {
        message.append(field);
        message.push_back('\0');
    };
    add(hand_over_magic);
    add(launch.working_folder);
    add(launch.activation_token);
    for (const auto& argument : launch.argv) add(argument);
    return message;
}

std::optional<Launch> decode(std::string_view message) {
    std::vector<std::string> fields;
    while (!message.empty()) {
        const size_t end = message.find('\0');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        fields.emplace_back(message.substr(0, end));
        message.remove_prefix(end + 1);
    }
    if (fields.size() < 3 || fields[0] != hand_over_magic) return std::nullopt;
    Launch launch;
    launch.working_folder = std::move(fields[1]);
    if (is_acceptable_activation_token(fields[2])) {
        launch.activation_token = std::move(fields[2]);
    } else if (!fields[2].empty()) {
        // The start still counts; only the focus may be refused by the desktop.
        log::debug(log_target, "dropped an activation token that is not one word of printable ASCII",
                   {{"bytes", std::to_string(fields[2].size())}});
    }
    launch.argv.assign(std::make_move_iterator(fields.begin() + 3), std::make_move_iterator(fields.end()));
    return launch;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads until the sender closes its side; on an error, a timeout or too many
// bytes, the reason why nothing can be taken.
Result<std::string> receive_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno == EAGAIN ? "the later start stalled" : posix::os_error_text(errno));
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
        if (bytes.size() > max_message_bytes) {
            return fail("the command line is longer than " + std::to_string(max_message_bytes) + " bytes");
        }
    }
}

bool peer_is_same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

class SocketGuard : public InstanceGuard {
public:
    SocketGuard(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path, LaunchHandler handler)
        : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {
        thread_ = std::thread([this, handler = std::move(handler)] { serve(handler); });
    }

    ~SocketGuard() override {
        ::shutdown(listener_.get(), SHUT_RDWR);  // ends the blocking accept
        thread_.join();
        ::unlink(socket_path_.c_str());
        // The lock goes last, so no new first instance binds while we still remove the socket.
    }

private:
    void serve(const LaunchHandler& handler) {
        for (;;) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            // The folder already keeps other users out; the peer check keeps that true
            // should the socket ever be reachable another way.
            if (!peer_is_same_user(connection.get())) continue;
            const timeval timeout{receive_timeout_seconds, 0};
            ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            const auto message = receive_all(connection.get());
            auto launch = message ? decode(*message) : std::nullopt;
            if (!launch) {
                // Answered at once, so the later start ends instead of trying
                // again and again and then running beside us.
                log::warn(log_target, "refused a hand-over from a later start: " +
                                          (message ? std::string("not a command line") : message.error()));
                send_all(connection.get(), refusal);
                continue;
            }
            handler(std::move(*launch));
            send_all(connection.get(), acknowledgement);
        }
    }

    UniqueFd lock_;
    UniqueFd listener_;
    std::filesystem::path socket_path_;
    std::thread thread_;
};

Result<UniqueFd> listen_at(const std::filesystem::path& socket_path) {
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return last_os_error();
    // A socket file left by an instance that was killed; we hold the lock, so it is no one's.
    ::unlink(socket_path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return last_os_error();
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) return last_os_error();
    return listener;
}

enum class HandOver { taken, refused, no_listener, dropped };

// Sends `mine` to the running instance and waits for its acknowledgement until `deadline`.
Result<HandOver> hand_over(const std::filesystem::path& socket_path, const Launch& mine, Clock::time_point deadline) {
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return last_os_error();
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return HandOver::no_listener;  // not listening yet, or a stale socket
    }
    // A running instance that refuses the message stops reading it and
    // answers: a send that fails midway still waits for that answer.
    send_all(connection.get(), encode(mine));
    ::shutdown(connection.get(), SHUT_WR);

    std::string reply;
    char buffer[16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("the running instance did not answer");
        pollfd ready{connection.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return fail("the running instance did not answer");
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    if (reply == acknowledgement) return HandOver::taken;
    return reply == refusal ? HandOver::refused : HandOver::dropped;
}

}  // namespace

bool is_acceptable_activation_token(std::string_view token) {
    if (token.empty() || token.size() > max_activation_token_bytes) return false;
    for (char c : token) {
        if (c <= ' ' || c > '~') return false;  // a space, a control byte, DEL or not ASCII
    }
    return true;
}

std::string activation_token_from_environment() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token == nullptr || token[0] == '\0') token = std::getenv("DESKTOP_STARTUP_ID");
    if (token == nullptr || !is_acceptable_activation_token(token)) return "";
    return token;
}

void forget_activation_token() {
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

Result<std::filesystem::path> runtime_folder(std::string_view name) {
    if (auto runtime = absolute_from_environment("XDG_RUNTIME_DIR"); runtime && is_private_folder(*runtime)) {
        return *runtime;
    }
    // Not the shared temporary folder: there another user could make the
    // folder first, and every start would run unguarded.
    const auto cache = known_folders::user_cache();
    if (!cache) return fail("neither a runtime folder nor a home folder is known");
    const auto folder = *cache / file_stem(name);
    std::error_code error;
    std::filesystem::create_directories(*cache, error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_os_error();
    if (!is_private_folder(folder)) return fail(folder.string() + " is not a private folder of this user");
    return folder;
}

Result<std::unique_ptr<InstanceGuard>> claim(const std::filesystem::path& folder, std::string_view name,
                                             const Launch& mine, LaunchHandler on_later_launch,
                                             std::chrono::milliseconds patience) {
    const std::string stem = file_stem(name);
    const auto lock_path = folder / (stem + ".lock");
    const auto socket_path = folder / (stem + ".sock");

    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return last_os_error();

    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_at(socket_path);
            if (!listener) return fail(listener.error());
            return std::unique_ptr<InstanceGuard>(std::make_unique<SocketGuard>(
                std::move(lock), std::move(*listener), socket_path, std::move(on_later_launch)));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return last_os_error();

        // Another instance holds the lock. It may still be starting (no socket
        // yet) or just ending (the lock frees soon): try again until the deadline.
        auto handed = hand_over(socket_path, mine, deadline);
        if (!handed) return fail(handed.error());
        if (*handed == HandOver::taken) return std::unique_ptr<InstanceGuard>();
        if (*handed == HandOver::refused) {
            // A running instance answered: this start ends as handed over, without its arguments.
            log::warn(log_target, "the running instance refused this start's command line");
            return std::unique_ptr<InstanceGuard>();
        }
        if (Clock::now() >= deadline) return fail("the running instance did not answer");
        std::this_thread::sleep_for(retry_pause);
    }
}

}  // namespace single_instance

namespace {

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

class SingleInstancePlugin : public Plugin {
public:
    explicit SingleInstancePlugin(SecondStartCallback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

    Result<void> initialize(const PluginContext& context) override {
        const std::string& identifier = context.app.info().identifier;
        auto folder = single_instance::runtime_folder(identifier);
        if (!folder) return run_unguarded(folder.error());

        // Read before the toolkit starts, which takes the variables for the
        // first window of a first start: those stay where they are until then.
        const single_instance::Launch mine{context.argv, current_folder(),
                                           single_instance::activation_token_from_environment()};
        auto on_later_launch = [app = context.app, callback = callback_](single_instance::Launch launch) {
            // The arguments may hold a link with a one-time token, and the
            // activation token is a launcher's: only their number and presence are logged.
            log::debug(log_target, "a later start handed over its command line",
                       {{"arguments", std::to_string(launch.argv.empty() ? 0 : launch.argv.size() - 1)},
                        {"activation_token", launch.activation_token.empty() ? "none" : "given"}});
            app.run_on_main([app, callback, launch = std::move(launch)] {
                if (callback) callback(app, launch.argv, launch.working_folder, launch.activation_token);
            });
        };
        auto claimed = single_instance::claim(*folder, identifier, mine, std::move(on_later_launch));
        if (!claimed) return run_unguarded(claimed.error());
        if (!*claimed) {
            // The running instance has our command line: this start ends here, before any window.
            single_instance::forget_activation_token();
            std::fflush(nullptr);
            std::exit(0);
        }
        guard_ = std::move(*claimed);
        return {};
    }

private:
    // Better a second instance than a start that silently does nothing.
    Result<void> run_unguarded(const std::string& reason) {
        log::warn(log_target, "running without the single-instance guard: " + reason);
        return {};
    }

    SecondStartCallback callback_;
    std::unique_ptr<single_instance::InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondStartCallback on_second_start) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_start));
}

}  // namespace platform
