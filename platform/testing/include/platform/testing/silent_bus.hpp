#pragma once
// Message buses that do not answer, for tests of the bounded bus connections:
// a socket whose connections complete in the backlog and are never answered
// (a bus daemon stopped or wedged), and a system bus address that leads to
// such a socket until the test makes it lead to a working bus (a bus that was
// only slow while start-up probed it).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/testing/files.hpp"

namespace platform::testing {

// The socket path of a "unix:path=..." address, without its other keys.
inline std::string socket_path_of(const std::string& bus_address) {
    const std::string path = bus_address.substr(std::string_view("unix:path=").size());
    return path.substr(0, path.find(','));
}

class SilentBus {
public:
    SilentBus() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const std::string path = (folder_ / "bus").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        address_ = "unix:path=" + path;
    }
    ~SilentBus() { close(); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& address() const { return address_; }

    // Whether a caller's connection waits in the backlog (it then waits for
    // good), within `patience`.
    bool caller_waits(std::chrono::milliseconds patience) const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, static_cast<int>(patience.count())) == 1;
    }

    // Stops listening: connections waiting in the backlog are reset, later ones refused.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    TempFolder folder_;
    int fd_;
    std::string address_;
};

// An address whose socket path is a link: to a silent bus first, to the bus
// at `working_address` once the test calls wake_up().
class SlowBus {
public:
    explicit SlowBus(std::string working_address) : working_address_(std::move(working_address)) {
        std::filesystem::create_symlink(socket_path_of(silent_.address()), link_);
    }
    SlowBus(const SlowBus&) = delete;
    SlowBus& operator=(const SlowBus&) = delete;

    std::string address() const { return "unix:path=" + link_.string(); }

    void wake_up() {
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(socket_path_of(working_address_), link_);
    }

private:
    std::string working_address_;
    SilentBus silent_;
    TempFolder folder_;
    std::filesystem::path link_ = folder_ / "system_bus_socket";
};

}  // namespace platform::testing
