#pragma once
// The release manifest ("release.json") that the update endpoints serve, and
// the release handle that the check hands to staging and install.
#include <string>
#include <string_view>

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "updates/version.hpp"

namespace corvane::updates {

// An offered release: what the check read, and what download and install need.
struct Release {
    std::string version;      // the release's semantic version (leading "v" removed)
    platform::Json manifest;  // the release manifest exactly as fetched
    std::string download_url;
    std::string signature;   // Base64 text of the ".minisig" file
    std::string public_key;  // the update public key it is checked against
    std::string install_mode;
};

// The fields of a valid release manifest: "version" (a semantic version,
// optionally after lower-case "v" letters), optional "notes" and "pub_date"
// texts, and "platforms", an object whose entries each carry the texts "url"
// and "signature".
struct ReleaseManifest {
    Version version;
    std::string version_text;
    platform::Json platforms;
};

// Fails with a text that says what is missing or wrong.
platform::Result<ReleaseManifest> read_release_manifest(const platform::Json& manifest);

// The most levels of arrays and objects a manifest document may nest (the
// manifest itself is the first): its fields need three.
inline constexpr int max_manifest_depth = 64;

// The JSON document of an endpoint's answer. Fails with "the release manifest
// is not JSON", or, before anything is built in memory, with "the release
// manifest nests deeper than 64 levels".
platform::Result<platform::Json> read_manifest_document(std::string_view body);

}  // namespace corvane::updates
