#include <malloc.h>

#include "platform/core/memory.hpp"

namespace platform {

// glibc returns the top of each arena by itself only past a threshold that
// grows with the largest blocks seen, and never the free pages below the top;
// malloc_trim(0) gives back both, in every arena (each thread has its own).
void release_free_memory() { malloc_trim(0); }

}  // namespace platform
