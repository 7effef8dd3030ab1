#pragma once
// The commands that write what the supervisor reads: the refresh token and the
// monitoring switch. Each wakes the supervisor only after a successful write, so
// its next read sees the complete new content; a failed write wakes nothing.
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"

namespace corvane {

platform::Result<void> set_watcher_refresh_token(const platform::App& app, const std::string& token);
platform::Result<void> clear_watcher_refresh_token(const platform::App& app);
platform::Result<void> set_monitoring_enabled(const platform::App& app, bool enabled);

}  // namespace corvane
