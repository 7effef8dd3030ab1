#include "lib/commands.hpp"

namespace corvane {

bool dispatch_command(const platform::Request&) { return false; }  // placeholder

}  // namespace corvane
