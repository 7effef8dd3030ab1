#pragma once
// A thread with a stack of a chosen size. The standard library's threads get
// the system's default stack, which is smaller on some systems (1 MiB on
// Windows) than work that recurses deeply needs.
#include <cstddef>
#include <functional>

#include "platform/core/result.hpp"

namespace platform::async {

// Runs `body` on a new thread whose stack holds `stack_size` bytes and waits
// until it returns. Fails, without running `body`, when no such thread can be
// made.
Result<void> run_with_stack(std::size_t stack_size, const std::function<void()>& body);

}  // namespace platform::async
