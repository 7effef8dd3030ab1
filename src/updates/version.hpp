#pragma once
// Semantic versions (Semantic Versioning 2.0.0), parsed strictly and ordered
// with build metadata as the last tie-break.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace corvane::updates {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers after "-", empty when none
    std::vector<std::string> build;        // identifiers after "+", empty when none
};

// Exactly three dot-separated decimal numbers without leading zeros, optionally
// "-" and pre-release identifiers, optionally "+" and build metadata; no white
// space anywhere. The error names what was wrong and where.
platform::Result<Version> parse_version(std::string_view text);

// The order of Semantic Versioning 2.0.0 (numbers, then pre-release, where a
// version without one ranks higher), then build metadata: none ranks lowest,
// then field by field (all-digit fields numerically and below any other, other
// fields in ASCII order), and with equal leading fields the longer list ranks higher.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }

// Removes every leading lower-case "v" ("vv2.5.0" gives "2.5.0"; "V" stays).
std::string_view strip_leading_v(std::string_view text);

}  // namespace corvane::updates
