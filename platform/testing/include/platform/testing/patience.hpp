#pragma once
// How long a test waits for something that should happen (see README.md in
// platform/testing for the whole rule): far longer than it takes on any
// machine, loaded or under the sanitizers, so that only a fault runs it out.
// Wait for the event itself with it (wait_until, a condition, a future), never
// for time to pass; a passing test never waits it out.
#include <chrono>

namespace platform::testing {

inline constexpr std::chrono::seconds patience{30};

}  // namespace platform::testing
