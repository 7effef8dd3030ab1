// Windows has no system message bus: nothing at start-up can be held by one.
#include "platform/system/silent_system_bus.hpp"

namespace platform::system_bus {

bool steer_clear_of_a_silent_system_bus(std::chrono::milliseconds) { return false; }

}  // namespace platform::system_bus
