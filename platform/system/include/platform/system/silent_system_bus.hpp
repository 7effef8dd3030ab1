#pragma once
// Start-up's guard against a system message bus that takes connections but
// never answers: libraries in this process connect to it with no time limit
// of their own (see platform/system/system_bus.hpp). Portable: where the
// system has no such bus (Windows), there is nothing to steer clear of.
#include <chrono>

namespace platform::system_bus {

// When the system bus is silent, points this process's libraries at an address
// that fails at once (children still get the original one, see
// platform/core/environment.hpp) and answers true. A busy machine can keep a
// working bus from answering within `limit`, so the verdict only keeps the
// libraries' unbounded connections away: the program's own connections, each
// bounded (platform/system/system_bus.hpp), still go to the real bus and are
// served if it was merely slow. Call it while no other thread runs, before
// anything connects to the bus.
bool steer_clear_of_a_silent_system_bus(std::chrono::milliseconds limit);

}  // namespace platform::system_bus
