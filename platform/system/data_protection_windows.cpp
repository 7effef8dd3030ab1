// Windows back end of the per-user data protection: the data-protection
// interface in the current user's scope, never prompting. Not part of the Linux
// build; compiled with the other Windows back ends (mingw-w64, -lcrypt32).
// windows.h first, in a block of its own: dpapi.h needs its definitions.
#include <windows.h>

#include <dpapi.h>

#include <string>

#include "platform/system/data_protection.hpp"

namespace platform {
namespace {

std::string last_error_text() {
    const DWORD code = ::GetLastError();
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    ::LocalFree(message);
    return text + " (os error " + std::to_string(code) + ")";
}

// Runs CryptProtectData or CryptUnprotectData over `input`.
template <class Transform>
Result<std::string> transform(std::string_view input, Transform call) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{0, nullptr};
    if (!call(&in, &out)) return fail(last_error_text());
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return result;
}

}  // namespace

// The data-protection interface needs no key of ours and no service to wait for.
void start_data_protection(const DataProtectionSettings&) {}
void stop_data_protection() {}

Result<std::string> protect_for_user(std::string_view plain) {
    return transform(plain, [](DATA_BLOB* in, DATA_BLOB* out) {
        return ::CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
    });
}

Result<std::string> unprotect_for_user(std::string_view sealed) {
    return transform(sealed, [](DATA_BLOB* in, DATA_BLOB* out) {
        return ::CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
    });
}

}  // namespace platform
