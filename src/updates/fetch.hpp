#pragma once
// fetch_update: asks the update endpoints in order for a release newer than
// the running version.
#include <optional>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "updates/release.hpp"

namespace corvane::updates {

// The text of a check in which every endpoint answered with an unsuccessful status.
inline constexpr const char* no_valid_release_text = "Could not fetch a valid release JSON from the remote";

// A release strictly newer than the running version, nothing (no newer release,
// or an endpoint answered 204), or the check's error text.
platform::Result<std::optional<Release>> fetch_update(const platform::App& app);

}  // namespace corvane::updates
