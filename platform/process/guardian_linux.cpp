#include "guardian.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform::process::guardian {
namespace {

constexpr int max_groups = 64;  // far above the children one host runs at a time

// The helper: a copy of this process forked the first time a group is
// watched. It holds one end of a socket pair whose other end only this process
// holds (close-on-exec, so no program started from here inherits it). When this
// process ends, however it ends, the helper reads the end of the stream and
// kills every group it was told of. A fork of a threaded process may only make
// system calls until it ends, so the helper allocates nothing.
[[noreturn]] void run_helper(int from_host) {
    // Signals meant for the host's terminal group are not the helper's: it ends
    // with the host, after its work.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal_number, &ignore, nullptr);
    // Hold none of the host's files: a reader of the host's output sees its end
    // when the host ends, and no lock or socket of the host lives on here.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int standard = 0; standard <= 2; ++standard) ::dup2(null, standard);
    ::close_range(3, static_cast<unsigned>(from_host) - 1, 0);
    ::close_range(static_cast<unsigned>(from_host) + 1, ~0U, 0);

    pid_t groups[max_groups] = {};
    for (;;) {
        std::int32_t message = 0;
        const ssize_t got = ::recv(from_host, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) break;  // the host has ended
        const pid_t group = message > 0 ? message : -message;
        for (pid_t& slot : groups) {
            if (message > 0 && slot == 0) {
                slot = group;
                break;
            }
            if (message < 0 && slot == group) {
                slot = 0;
                break;
            }
        }
    }
    for (pid_t group : groups) {
        if (group > 0) ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

class Guardian {
public:
    void prepare() {
        std::lock_guard lock(mutex_);
        if (!started_) start();
    }

    void tell(std::int32_t message) {
        std::lock_guard lock(mutex_);
        if (!started_) start();
        if (to_helper_ >= 0) ::send(to_helper_, &message, sizeof message, MSG_NOSIGNAL);
    }

private:
    void start() {
        started_ = true;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
        const pid_t helper = ::fork();
        if (helper == 0) {
            ::close(ends[0]);
            run_helper(ends[1]);
        }
        ::close(ends[1]);
        if (helper < 0) {
            ::close(ends[0]);
            return;  // no net: children still end with a normal end of the host
        }
        to_helper_ = ends[0];
    }

    std::mutex mutex_;
    bool started_ = false;
    int to_helper_ = -1;
};

Guardian& the_guardian() {
    static auto* guardian = new Guardian();  // lives until the process ends, like its helper
    return *guardian;
}

}  // namespace

void prepare() { the_guardian().prepare(); }

void watch(pid_t group) { the_guardian().tell(static_cast<std::int32_t>(group)); }

void forget(pid_t group) { the_guardian().tell(-static_cast<std::int32_t>(group)); }

}  // namespace platform::process::guardian
