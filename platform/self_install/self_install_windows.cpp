// Self-install on Windows: the release is an installer (NSIS or MSI), started
// in the configured install mode while this process ends.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/self_install/self_install.hpp"

namespace platform::self_install {
namespace {

// "<system message> (os error <code>)", the form of every system failure text.
std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself and stores its address in
    // `buffer`, hence the cast of a pointer to a pointer; LocalFree releases it below.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length && buffer) {
        // The first call only measures. Because `length` is passed explicitly, the size has no
        // terminating null in it.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), message.data(), size, nullptr, nullptr);
        // System messages end in a line break, which would split the text from its code: "Access
        // is denied.\r\n" for code 5 becomes "Access is denied. (os error 5)".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
    }
    if (buffer) LocalFree(buffer);
    if (message.empty()) message = "unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

Error last_error() { return fail(system_error_text(GetLastError())); }

// Fewer than four bytes, or none, count as an executable installer.
bool is_msi(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\xD0\xCF\x11\xE0", 4);
}

// The installer's arguments for the install mode: "passive" shows progress
// only, "quiet" nothing, "basicUi" the basic pages; the application restarts after.
std::wstring installer_arguments(bool msi, std::string_view mode) {
    // A mode that is neither "quiet" nor "basicUi" is treated as passive. Each string starts with
    // a blank because install appends it directly to the quoted path.
    if (msi) {
        if (mode == "quiet") return L" /quiet AUTOLAUNCHAPP=True";
        if (mode == "basicUi") return L" /qb AUTOLAUNCHAPP=True";
        return L" /passive AUTOLAUNCHAPP=True";
    }
    if (mode == "quiet") return L" /S /R";
    if (mode == "basicUi") return L" /R";
    return L" /P /R";
}

// The process id in the name keeps concurrently running processes apart, and CREATE_ALWAYS
// overwrites a file left under the same name.
Result<std::filesystem::path> write_installer(std::string_view bytes, bool msi) {
    wchar_t folder[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0) return last_error();
    const std::filesystem::path file =
        std::filesystem::path(folder) /
        (L"update-" + std::to_wstring(GetCurrentProcessId()) + (msi ? L".msi" : L"-setup.exe"));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so larger input goes in pieces: 2.5 GiB takes writes of
        // 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            // Read before the cleanup calls, which may overwrite the thread's last error.
            const Error error = last_error();
            CloseHandle(handle);
            DeleteFileW(file.c_str());
            return error;
        }
        bytes.remove_prefix(written);
    }
    FlushFileBuffers(handle);
    // The file was opened without sharing, so it must be closed before install can start it.
    CloseHandle(handle);
    return file;
}

// Taken by value because CreateProcessW may modify the command line in place. With no application
// name given, the program is parsed from that line, so callers quote paths that may hold blanks.
Result<void> start_process(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return last_error();
    }
    // Closing these handles does not end the new process; it only gives up this process's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

// Empty means that no start was requested.
std::wstring pending_program;
void start_pending_program() {
    if (!pending_program.empty()) (void)start_process(L"\"" + pending_program + L"\"");
}

}  // namespace

std::string platform_key() { return "windows-x86_64"; }

std::optional<std::filesystem::path> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A truncated path returns the full buffer size, so only a smaller length proves the path
        // complete. The buffer doubles from 260 up to 33280, after which the search gives up.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool system_is_shutting_down() { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

Result<void> install(std::string_view verified_bytes, const std::filesystem::path&, std::string_view install_mode) {
    const bool msi = is_msi(verified_bytes);
    auto installer = write_installer(verified_bytes, msi);
    if (!installer) return fail(installer.error());
    const std::wstring quoted = L"\"" + installer->wstring() + L"\"";
    std::wstring command = msi ? L"msiexec.exe /i " + quoted : quoted;
    command += installer_arguments(msi, install_mode);
    if (auto started = start_process(command); !started) return started;
    // The installer replaces the program's files, which it cannot do while they run.
    std::exit(0);
}

std::optional<std::chrono::system_clock::time_point> process_start_time() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
    // 100-nanosecond steps since 1601-01-01, 11644473600 seconds before 1970-01-01.
    const auto steps = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    const auto since_1601 = std::chrono::duration<unsigned long long, std::ratio<1, 10'000'000>>(steps);
    // For example, 116444736000000000 steps are exactly 11644473600 seconds and give the system
    // clock's epoch.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        since_1601 - std::chrono::seconds(11644473600)));
}

std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path&,
                                                    std::chrono::system_clock::time_point) {
    // The installer is written to the temporary folder, never beside the program.
    return {};
}

void start_after_exit(const std::filesystem::path& program) {
    // The handler is registered once, however often this is called; a later call just replaces the
    // path, so the last one wins.
    static const bool registered = std::atexit(start_pending_program) == 0;
    if (registered) pending_program = program.wstring();
}

}  // namespace platform::self_install
