#pragma once
// Tasks of the application that run apart from the main thread.
#include <functional>

namespace platform::async {

// Runs `task` on a worker thread of its own; the task runs detached.
void spawn_task(std::function<void()> task);

}  // namespace platform::async
