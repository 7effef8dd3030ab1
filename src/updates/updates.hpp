#pragma once
// Self-update: the check and the forced-update rule, background staging with
// progress events, installing on request and at exit.
#include <filesystem>
#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "updates/release.hpp"
#include "updates/state.hpp"

namespace corvane {

using updates::UpdateState;

// The body of `check_for_update`: an UpdateInfo object {channel, ready,
// required}; never fails. Starts a background staging of a newer release on a
// self-updating installation.
platform::Json check_for_update(const platform::App& app);

// The body of `apply_update`: installs the staged update (fetching and
// downloading one first when nothing is staged) and restarts; answers only on
// failure, with the error text.
platform::Result<void> apply_update(const platform::App& app);

// At exit: installs a staged update unless the session is ending or an update
// operation holds the lock. Never fails outward.
void install_staged_on_exit(const platform::App& app);

// At start: removes what an install that was cut short left beside the
// program (a whole new program file that never took the old one's place).
void remove_update_leftovers(const platform::App& app);

namespace updates {

// True exactly when the lower-cased path contains "\windowsapps\": a
// Microsoft Store installation runs from below the WindowsApps folder.
bool is_store_install_path(std::string_view path);
bool is_store_install(const UpdateState& state);

// Whether the release's "minimum_version" lies above the running version.
bool is_update_required(const platform::App& app, const Release& release);

}  // namespace updates
}  // namespace corvane
