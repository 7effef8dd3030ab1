#pragma once
// One run of the companion watcher program: start it, stream its output, end
// when it ends or when a wake asks for a restart.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/notifier.hpp"
#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "watcher_supervisor/dependencies.hpp"

namespace corvane {

// The name the child-process facility looks up beside the host executable.
inline constexpr const char* sidecar_name = "watcher";

// Success once the watcher has ended (by itself or killed on a wake, or right
// after its start when the application is shutting down); the facility's error
// text when it cannot be started. `wake` is the supervisor's standing registration.
platform::Result<void> run_sidecar_once(const platform::App& app, const WatcherDependencies& dependencies,
                                        platform::async::Notifier::Registration& wake);

// "Some(3)" or "None", as the terminated line shows exit code and signal.
std::string render_optional(const std::optional<std::int32_t>& value);

}  // namespace corvane
