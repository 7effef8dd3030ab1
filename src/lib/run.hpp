#pragma once

namespace corvane {

// Installs the log, assembles and builds the application, and runs its event loop.
void run();

}  // namespace corvane
