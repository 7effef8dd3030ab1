// A thread with a stack of a chosen size, through the Windows thread interface.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/async/stack_thread.hpp"

namespace platform::async {

Result<void> run_with_stack(std::size_t stack_size, const std::function<void()>& body) {
    const auto run = [](void* data) -> DWORD {
        (*static_cast<const std::function<void()>*>(data))();
        return 0;
    };
    // The size reserves the stack's address range rather than committing it all at once.
    HANDLE thread = CreateThread(nullptr, stack_size, run, const_cast<std::function<void()>*>(&body),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return fail("unable to create thread: " + std::system_category().message(static_cast<int>(GetLastError())));
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace platform::async
