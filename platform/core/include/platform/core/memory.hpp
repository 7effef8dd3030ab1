#pragma once
// The process's own heap, for a program that stays open all day.

namespace platform {

// Gives the pages that the heap holds free back to the system. The allocator
// keeps what a burst of work freed (start-up, loading a page) for the next
// burst, and a window that then sits at rest for hours would hold it for
// nothing. Costs a walk over the heap: call it once a burst is over, not often.
void release_free_memory();

}  // namespace platform
