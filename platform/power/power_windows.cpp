// The Windows power back end: a system-required power request per guard, and
// suspend/resume notifications through powrprof.
//
// A request of the system-required kind alone keeps Windows from sleeping for
// inactivity; the display may still turn off and no away mode is asked for.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/power/power.hpp"

namespace platform::power {
namespace {

// From the documented powrprof interface. Declared here under our own names
// because not every tool chain's headers carry them (mingw-w64 lacks them), and
// our names cannot clash with the ones of toolchains that do. For the same
// reason PowerRegisterSuspendResumeNotification is looked up at run time
// instead of being declared and linked.
constexpr DWORD device_notify_callback = 2;             // DEVICE_NOTIFY_CALLBACK
constexpr ULONG power_broadcast_resume_suspend = 7;     // PBT_APMRESUMESUSPEND
constexpr ULONG power_broadcast_resume_automatic = 18;  // PBT_APMRESUMEAUTOMATIC

using NotificationCallback = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);

// Same layout as DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS.
struct SubscribeParameters {
    NotificationCallback callback;
    PVOID context;
};

using RegisterSuspendResumeNotification = DWORD(WINAPI*)(DWORD flags, HANDLE recipient, PVOID* registration);

// HRESULT_FROM_WIN32, written out.
std::uint32_t hresult_from_win32(DWORD code) {
    if (static_cast<LONG>(code) <= 0) return code;
    return (code & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u;
}

std::string utf8_from_wide(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
    return converted;
}

// With its terminating zero unit.
std::wstring wide_from_utf8(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring converted(size > 0 ? size : 0, L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), size);
    }
    return converted;  // c_str() supplies the terminating zero
}

// "The system's message (0x8007XXXX)", or the code alone when the system has
// no message for it.
std::string windows_error_text(DWORD last_error) {
    const std::uint32_t hresult = hresult_from_win32(last_error);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));

    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, hresult, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) return code;
    std::string text = utf8_from_wide(message, static_cast<int>(length));
    LocalFree(message);
    // System messages end in a line break.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return code;
    return text + " (" + code + ")";
}

// A failed look-up must never read as success.
DWORD nonzero_last_error() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_PROC_NOT_FOUND;
}

class WindowsPowerRequest final : public HeldPowerRequest {
public:
    explicit WindowsPowerRequest(HANDLE handle) : handle_(handle) {}
    // release_power_request: clear, then close whether clearing worked or not.
    // Nobody is left to hear about a failure, so none is reported.
    ~WindowsPowerRequest() override {
        PowerClearRequest(handle_, PowerRequestSystemRequired);
        CloseHandle(handle_);
    }

private:
    HANDLE handle_;
};

ULONG CALLBACK resume_notification_callback(PVOID context, ULONG type, PVOID /*setting*/) {
    // Both resume notices act on their own, so one wake may call back twice.
    // Nothing may travel back into Windows: the answer is always 0.
    // An exception unwinding into the system's thread would end the process,
    // so whatever the handler throws stops here.
    if (type == power_broadcast_resume_automatic || type == power_broadcast_resume_suspend) {
        try {
            (*static_cast<ResumeCallback*>(context))();
        } catch (...) {
        }
    }
    return 0;
}

class WindowsPowerBackend final : public PowerBackend {
public:
    Result<PowerRequestGuard> acquire_system_required_request(std::string_view reason) override {
        std::wstring reason_text = wide_from_utf8(reason);
        REASON_CONTEXT context{};
        context.Version = POWER_REQUEST_CONTEXT_VERSION;
        context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
        context.Reason.SimpleReasonString = reason_text.data();

        HANDLE handle = PowerCreateRequest(&context);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
        if (!PowerSetRequest(handle, PowerRequestSystemRequired)) {
            // Read the error before CloseHandle can overwrite it.
            const DWORD set_error = GetLastError();
            CloseHandle(handle);
            return fail(windows_error_text(set_error));
        }
        return PowerRequestGuard(std::make_unique<WindowsPowerRequest>(handle));
    }

    std::uint32_t register_resume_notifications(ResumeCallback on_resume) override {
        // Only from the system folder, so no other powrprof.dll can be planted.
        HMODULE powrprof = LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (powrprof == nullptr) return nonzero_last_error();
        auto register_notification = reinterpret_cast<RegisterSuspendResumeNotification>(
            reinterpret_cast<void*>(GetProcAddress(powrprof, "PowerRegisterSuspendResumeNotification")));
        if (register_notification == nullptr) return nonzero_last_error();

        // Windows may call back at any moment until the process ends, so the
        // callback and the parameter block are never freed, and the
        // registration is never undone (its handle is not kept).
        auto* callback = new ResumeCallback(std::move(on_resume));
        auto* parameters = new SubscribeParameters{&resume_notification_callback, callback};
        PVOID registration = nullptr;
        return register_notification(device_notify_callback, parameters, &registration);
    }
};

}  // namespace

std::shared_ptr<PowerBackend> system_backend() {
    // Never destroyed: resume notices may arrive while static objects are torn down.
    static auto* backend = new std::shared_ptr<PowerBackend>(std::make_shared<WindowsPowerBackend>());
    return *backend;
}

}  // namespace platform::power
