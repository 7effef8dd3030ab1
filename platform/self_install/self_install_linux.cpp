// Self-install on Linux: the release is the new program file itself.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/random.hpp"
#include "platform/self_install/self_install.hpp"
#include "platform/system/files.hpp"
#include "platform/system/system_bus.hpp"
#include "posix.hpp"

namespace platform::self_install {
namespace {

using posix::last_os_error;
using posix::write_all;

// The name of a new program file while it is written beside `program`; the
// number keeps concurrent writers apart.
std::string new_file_prefix(const std::filesystem::path& program) {
    return "." + program.filename().string() + ".update-";
}

std::filesystem::path new_file_beside(const std::filesystem::path& program) {
    return program.parent_path() / (new_file_prefix(program) + std::to_string(random_number()));
}

bool is_new_file_name(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::chrono::system_clock::time_point time_of(const timespec& time) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

std::function<void()> before_rename;

Result<void> write_new_program(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return last_os_error();
    Result<void> written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = last_os_error();
    if (written && ::fchmod(fd, mode) != 0) written = last_os_error();
    if (::close(fd) != 0 && written) written = last_os_error();
    return written;
}

// The folder's entry for the renamed file reaches the disk too.
void flush_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// What the start at process end needs, prepared before any fork.
struct PendingStart {
    std::string program;
    bool armed = false;
};
PendingStart pending_start;

// Runs at process end. The child waits until the last copy of the pipe's write
// end (this process's) is gone, i.e. this process has ended and released its
// single-instance hold, then becomes the new program. Only async-signal-safe
// calls in the child: the parent may have other threads.
void start_pending_program() {
    if (!pending_start.armed) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    char* const argv[] = {pending_start.program.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[1]);
        pollfd waiting{ends[0], POLLIN, 0};
        // A parent that hangs on its way out does not keep the update waiting for ever.
        while (::poll(&waiting, 1, 10'000) < 0 && errno == EINTR) {
        }
        ::setsid();
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(ends[0]);
    // ends[1] stays open until this process ends.
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no release platform key for this processor"
#endif
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || path.empty()) return std::nullopt;
    // After the file was replaced, the link names the old, now unlinked file.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return std::filesystem::path(path);
}

bool system_is_shutting_down() {
    // Asked on the way out: a bus that does not answer in time counts as "no".
    constexpr std::chrono::milliseconds limit{1000};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string error_text;
    GDBusConnection* bus = system_bus::connect("", limit, error_text);
    if (!bus) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.login1.Manager", "PreparingForShutdown"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::max<long long>(left.count(), 1)), nullptr, &error);
    bool shutting_down = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) shutting_down = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    system_bus::disconnect(bus);
    return shutting_down;
}

Result<void> install(std::string_view verified_bytes, const std::filesystem::path& program, std::string_view) {
    struct stat current {};
    if (::stat(program.c_str(), &current) != 0) return last_os_error();
    const auto file = new_file_beside(program);
    if (auto written = write_new_program(file, verified_bytes, current.st_mode & 07777); !written) {
        ::unlink(file.c_str());
        return written;
    }
    if (before_rename) before_rename();
    if (::rename(file.c_str(), program.c_str()) != 0) {
        const Error error = last_os_error();
        ::unlink(file.c_str());
        return error;
    }
    flush_folder(program.parent_path());
    return {};
}

std::optional<std::chrono::system_clock::time_point> process_start_time() {
    // Field 22 of /proc/self/stat: clock ticks from boot to the start; the
    // name field before it may hold blanks and parentheses, so count from its end.
    std::string stat;
    std::getline(std::ifstream("/proc/self/stat"), stat);
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!fields || std::sscanf(field.c_str(), "%llu", &ticks) != 1) return std::nullopt;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    timespec since_boot{};
    if (ticks_per_second <= 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
        return std::nullopt;
    }
    const auto boot = time_of(now) - (time_of(since_boot) - std::chrono::system_clock::time_point());
    return boot + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(ticks) / static_cast<double>(ticks_per_second)));
}

std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& program,
                                                    std::chrono::system_clock::time_point started) {
    std::vector<std::filesystem::path> removed;
    const std::string prefix = new_file_prefix(program);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path(), error)) {
        if (!is_new_file_name(entry.path().filename().string(), prefix)) continue;
        struct stat file {};
        // Only a plain file, and only one that nobody has touched since this process started.
        if (::lstat(entry.path().c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
        if (time_of(file.st_ctim) >= started) continue;
        if (::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path());
    }
    return removed;
}

void set_before_rename_for_tests(std::function<void()> hook) { before_rename = std::move(hook); }

void start_after_exit(const std::filesystem::path& program) {
    static const bool registered =
        std::atexit(start_pending_program) == 0 && std::at_quick_exit(start_pending_program) == 0;
    if (!registered) return;
    pending_start.program = program.string();
    pending_start.armed = true;
}

}  // namespace platform::self_install
