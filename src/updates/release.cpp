/*
 * Turns the body of an endpoint's answer into a checked manifest in two steps.
 * read_manifest_document measures the nesting with a SAX pass and only then builds the JSON tree;
 * read_release_manifest takes such a tree, checks its fields in a fixed order and answers with the
 * first fault it meets. Faults come back as failed results that carry a text.
 */
#include "updates/release.hpp"

namespace corvane::updates {
namespace {

platform::Error invalid(const std::string& why) { return platform::fail("the release manifest is not valid: " + why); }

// Absent, null and string pass; a number or an object fails. The contains test comes first because
// operator[] on a const object needs the key to exist.
bool optional_text(const platform::Json& manifest, const char* key) {
    return !manifest.contains(key) || manifest[key].is_string() || manifest[key].is_null();
}

// Reads a document only to see how deeply its arrays and objects nest; stops
// at the first level past the bound (or at the first syntax error).
class NestingCheck : public platform::Json::json_sax_t {
public:
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Leaves too_deep false, so a syntax error is reported by the parse that follows this pass.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() {
        // The 64th level compares 64 > 64 and passes; the 65th sets the flag. Returning false then
        // ends the pass, so no later level can reset it.
        too_deep = ++depth_ > max_manifest_depth;
        return !too_deep;
    }
    bool leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

}  // namespace

platform::Result<platform::Json> read_manifest_document(std::string_view body) {
    // A document of deep nesting costs memory out of all proportion to its
    // size when it is built: look at its depth first.
    NestingCheck check;
    (void)platform::Json::sax_parse(body, &check);
    // sax_parse also answers false for a syntax error, so the flag decides here and not its
    // result.
    if (check.too_deep) {
        return platform::fail("the release manifest nests deeper than " + std::to_string(max_manifest_depth) +
                              " levels");
    }
    platform::Json manifest = platform::Json::parse(body, nullptr, false);
    if (manifest.is_discarded()) return platform::fail("the release manifest is not JSON");
    return manifest;
}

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
    // Entries for other platforms are checked too: one bad entry rejects the whole manifest, while
    // an empty object passes.
    for (const auto& [key, entry] : platforms.items()) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
            !entry["signature"].is_string()) {
            return invalid("the platform `" + key + "` needs the texts `url` and `signature`");
        }
    }
    // Copies `platforms`, so the result does not depend on the lifetime of the manifest passed in.
    return ReleaseManifest{std::move(*version), text, platforms};
}

}  // namespace corvane::updates
