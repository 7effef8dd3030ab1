#pragma once
// How the supervisor and the watcher run find WatcherState, which setup always
// registers before it starts them.
#include "platform/core/app.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane {

// The log target of every line of the watcher supervision.
constexpr const char* log_target = "watcher";

// The registered WatcherState; a missing one is a programming error that ends
// the process with a message naming `operation`.
WatcherState& require_watcher_state(const platform::App& app, const char* operation);

}  // namespace corvane
