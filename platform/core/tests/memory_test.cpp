#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/memory.hpp"

namespace platform {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_REPLACED_BY_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_REPLACED_BY_SANITIZER 1
#endif

// Written pages this process holds alone, in kB.
long private_dirty_kilobytes() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    long kilobytes = 0;
    while (rollup >> key) {
        if (key == "Private_Dirty:" && rollup >> kilobytes) return kilobytes;
    }
    return -1;
}

TEST(ReleaseFreeMemory, GivesBackFreePagesBelowABlockStillInUse) {
#ifdef HEAP_REPLACED_BY_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // 32 MB in small blocks, all freed but the last: the free space lies below
    // a block in use, where the allocator never gives it back by itself.
    constexpr std::size_t block_size = 4000;
    constexpr std::size_t block_count = 8000;
    std::vector<void*> blocks(block_count);
    for (void*& block : blocks) {
        block = std::malloc(block_size);
        std::memset(block, 1, block_size);
    }
    for (std::size_t i = 0; i + 1 < block_count; ++i) std::free(blocks[i]);

    const long before = private_dirty_kilobytes();
    release_free_memory();
    const long after = private_dirty_kilobytes();
    std::free(blocks.back());

    ASSERT_GT(before, 0);
    EXPECT_GT(before - after, 16 * 1024) << "before " << before << " kB, after " << after << " kB";
}

}  // namespace
}  // namespace platform
