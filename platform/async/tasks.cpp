#include "platform/async/tasks.hpp"

#include <thread>

namespace platform::async {

// Tasks here block (they wait on notifiers, child processes and the network),
// and there are only a handful of them, so each gets a thread of its own rather
// than a slot in a bounded pool that a long wait could starve.
void spawn_task(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace platform::async
