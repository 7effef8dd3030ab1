#pragma once
// Helpers shared by the back ends written against POSIX interfaces: an owner of
// one file descriptor, and an operating-system error as the user reads it
// (the system's message, " (os error ", the code and ")").
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/core/result.hpp"

namespace platform::posix {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// "<message> (os error <code>)", e.g. "Permission denied (os error 13)".
inline std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// The failure of the call that just set errno.
inline Error last_os_error() { return fail(os_error_text(errno)); }

// Writes all of `bytes` to `fd`, resuming after interruptions and short writes.
inline Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (written == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace platform::posix
