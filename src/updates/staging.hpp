#pragma once
// Background staging: the download of a release into memory with progress
// events, checked against its minisign signature before anything is staged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/app.hpp"
#include "platform/core/result.hpp"
#include "updates/release.hpp"

namespace corvane::updates {

// The announced length: a value of visible ASCII characters that reads as an
// unsigned decimal number fitting 64 bits (a leading "+" allowed); else nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The trusted comment that scripts/make-release.sh signs with each release,
// e.g. "corvane 2.5.0 linux-x86_64": the release's version and platform key.
std::string signed_release_comment(std::string_view version, std::string_view platform_key);

// The error of a signature that verifies but was made for another release
// (an older build relabelled as new, or another platform's file).
inline constexpr const char* other_release_text = "the signed release is for another version or platform";

// Downloads the release's program bytes, sending "update-progress" for each
// chunk, and verifies them. Answers the release with its verified bytes, or the
// error text. The caller holds the update lock.
platform::Result<std::pair<Release, std::string>> download_update(const platform::App& app, Release release);

// The staging task: under the update lock, downloads and stages the release
// unless that version is staged already; "update-ready" follows a success.
void stage_update(const platform::App& app, Release release);

}  // namespace corvane::updates
