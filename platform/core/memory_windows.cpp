#include <windows.h>

#include "platform/core/memory.hpp"

namespace platform {

// Coalesces the process heap's free blocks and decommits what it can.
void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace platform
