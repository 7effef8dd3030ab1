#include "platform/core/random.hpp"

#include <mutex>
#include <random>

namespace platform {

// One generator behind a lock rather than one per thread: a thread_local
// generator is static thread-local storage, which the loader reserves and
// clears in every thread of the process, the web engine's and the GL
// rasteriser's dozens included, though only our few threads ever draw.
std::uint64_t random_number() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return generator();
}

}  // namespace platform
