#pragma once
#include "platform/app.hpp"

namespace corvane {

// The host's single IPC command handler: true when `request` names one of its
// fifteen commands (the request is then answered, now or later).
bool dispatch_command(const platform::Request& request);

}  // namespace corvane
