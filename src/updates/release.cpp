#include "updates/release.hpp"

namespace corvane::updates {
namespace {

platform::Error invalid(const std::string& why) { return platform::fail("the release manifest is not valid: " + why); }

bool optional_text(const platform::Json& manifest, const char* key) {
    return !manifest.contains(key) || manifest[key].is_string() || manifest[key].is_null();
}

}  // namespace

platform::Result<ReleaseManifest> read_release_manifest(const platform::Json& manifest) {
    if (!manifest.is_object()) return invalid("expected a JSON object");
    if (!manifest.contains("version")) return invalid("missing field `version`");
    if (!manifest["version"].is_string()) return invalid("`version` is not a text");
    const std::string text(strip_leading_v(manifest["version"].get<std::string>()));
    auto version = parse_version(text);
    if (!version) return invalid("`version`: " + version.error());
    if (!optional_text(manifest, "notes")) return invalid("`notes` is not a text");
    if (!optional_text(manifest, "pub_date")) return invalid("`pub_date` is not a text");
    if (!manifest.contains("platforms")) return invalid("missing field `platforms`");
    const platform::Json& platforms = manifest["platforms"];
    if (!platforms.is_object()) return invalid("`platforms` is not an object");
    for (const auto& [key, entry] : platforms.items()) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
            !entry["signature"].is_string()) {
            return invalid("the platform `" + key + "` needs the texts `url` and `signature`");
        }
    }
    return ReleaseManifest{std::move(*version), text, platforms};
}

}  // namespace corvane::updates
