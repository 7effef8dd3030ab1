// A thread with a stack of a chosen size, through POSIX threads.
#include <pthread.h>

#include <string>
#include <system_error>

#include "platform/async/stack_thread.hpp"

namespace platform::async {
namespace {

// POSIX thread calls return their error code instead of setting `errno`, so the code is passed in.
Error thread_error(int code) { return fail("unable to create thread: " + std::system_category().message(code)); }

}  // namespace

Result<void> run_with_stack(std::size_t stack_size, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (const int code = pthread_attr_init(&attributes); code != 0) return thread_error(code);
    // A refused size is kept in `code` and skips the creation below, so the attributes are still
    // destroyed before the error is returned.
    int code = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    const auto run = [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
    };
    if (code == 0) code = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    if (code != 0) return thread_error(code);
    // The thread holds only the address of `body`, so the caller's function must outlive it;
    // joining ensures that.
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace platform::async
