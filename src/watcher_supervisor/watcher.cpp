#include "watcher_supervisor/watcher.hpp"

namespace corvane {

// Placeholder bodies until the supervisor lands.
bool is_watcher_running(const platform::App&) { return false; }
void request_watcher_recheck(const platform::App&) {}
bool is_shutting_down(const platform::App&) { return false; }
void shutdown_watcher(const platform::App&) {}
void run_supervisor(platform::App) {}

}  // namespace corvane
