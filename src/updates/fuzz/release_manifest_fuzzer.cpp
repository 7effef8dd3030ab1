// Fuzzes the release manifest that the update endpoints serve, from the bytes
// of the answer: the document is read by the reader and, separately, by the
// rules below; both must agree. The forced-update rule is checked on the same
// document with the running version 2.4.1.
//
// Document: read exactly when it is JSON nesting at most 64 levels deep, and
// then the same document the JSON library reads.
//
// Rules: an object; "version" a text that is a semantic version after any
// leading lower-case "v"; "notes" and "pub_date" absent, null or texts;
// "platforms" an object whose entries are objects with the texts "url" and
// "signature". An update is required exactly when "minimum_version" is a text
// naming (after any leading "v") a version above 2.4.1.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/log.hpp"
#include "platform/testing/fuzz.hpp"
#include "testing/recording_app.hpp"
#include "updates/release.hpp"
#include "updates/updates.hpp"

namespace {

using platform::Json;
using platform::testing::require;
namespace updates = corvane::updates;

bool optional_text(const Json& manifest, const char* key) {
    return !manifest.contains(key) || manifest[key].is_null() || manifest[key].is_string();
}

bool valid_platforms(const Json& platforms) {
    if (!platforms.is_object()) return false;
    for (const Json& entry : platforms) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
            !entry["signature"].is_string()) {
            return false;
        }
    }
    return true;
}

std::string without_leading_v(std::string text) {
    return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

bool expected_valid(const Json& manifest) {
    return manifest.is_object() && manifest.contains("version") && manifest["version"].is_string() &&
           updates::parse_version(without_leading_v(manifest["version"].get<std::string>())) &&
           optional_text(manifest, "notes") && optional_text(manifest, "pub_date") && manifest.contains("platforms") &&
           valid_platforms(manifest["platforms"]);
}

bool expected_required(const Json& manifest) {
    if (!manifest.is_object() || !manifest.contains("minimum_version") || !manifest["minimum_version"].is_string()) {
        return false;
    }
    const auto minimum = updates::parse_version(without_leading_v(manifest["minimum_version"].get<std::string>()));
    return minimum && updates::compare(*updates::parse_version("2.4.1"), *minimum) < 0;
}

// How deeply the document's arrays and objects nest (without recursion).
int depth_of(const Json& document) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending{{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const Json& inner : *value) pending.emplace_back(&inner, depth + 1);
    }
    return deepest;
}

// The WARN lines of malformed minimum versions stay out of the fuzzer's output.
void discard(std::string_view, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::App app = [] {
        platform::log::set_sink_for_tests(discard, nullptr);
        return corvane::testing::make_app(std::make_shared<corvane::testing::RecordingBackend>());
    }();
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    const auto document = updates::read_manifest_document(body);
    const bool expected = !parsed.is_discarded() && depth_of(parsed) <= updates::max_manifest_depth;
    require(static_cast<bool>(document) == expected, "a document is read exactly when it is JSON within the depth",
            body);
    if (!document) return 0;
    require(*document == parsed, "the document read is the JSON library's", body);
    const Json& manifest = *document;

    const auto read = updates::read_release_manifest(manifest);
    require(static_cast<bool>(read) == expected_valid(manifest), "the manifest is read exactly when it is valid", body);
    if (read) {
        const std::string text = without_leading_v(manifest["version"].get<std::string>());
        require(read->version_text == text, "the version text is the manifest's, less leading v letters", body);
        require(updates::compare(read->version, *updates::parse_version(text)) == 0, "the version is the text's", body);
        require(read->platforms == manifest["platforms"], "the platforms are the manifest's", body);
    } else {
        require(read.error().starts_with("the release manifest is not valid: "), "a refusal says why", body);
    }

    updates::Release release;
    release.manifest = manifest;
    require(updates::is_update_required(app, release) == expected_required(manifest),
            "an update is required exactly when the minimum version lies above the running one", body);
    return 0;
}
