#pragma once
// The shared async runtime: tasks run detached on worker threads.
#include <functional>

namespace platform {

// Runs `task` on a worker thread of the shared runtime; the task runs detached.
void spawn_task(std::function<void()> task);

}  // namespace platform
