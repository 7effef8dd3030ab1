// Fuzzes semantic versions as update manifests carry them ("version",
// "minimum_version"). Each input holds up to three texts, one per line.
//
// Properties: a text parses exactly when it matches the grammar of Semantic
// Versioning 2.0.0 (with numbers that fit 64 bits) and then prints back to
// itself; the order is a total order (reflexive, antisymmetric, transitive on
// every triple), equal only for the same text, ranks a release above its
// pre-releases and build metadata above none; leading lower-case "v" letters
// are stripped, and only those.
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/fuzz.hpp"
#include "updates/version.hpp"

namespace {

using corvane::updates::compare;
using corvane::updates::parse_version;
using corvane::updates::Version;
using platform::testing::require;

// The pattern that semver.org publishes for the grammar.
bool matches_grammar(const std::string& text) {
    static const std::regex grammar(
        R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)");
    return std::regex_match(text, grammar);
}

// Whether the three numbers at the front fit 64 bits (the text matches the grammar).
bool numbers_fit(const std::string& text) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = text.find_first_not_of("0123456789", at);
        const std::string digits = text.substr(at, end - at);
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615")) return false;
        at = end + 1;
    }
    return true;
}

std::string joined(const std::vector<std::string>& identifiers) {
    std::string text;
    for (const auto& identifier : identifiers) text += (text.empty() ? "" : ".") + identifier;
    return text;
}

std::string printed(const Version& v) {
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre_release.empty()) text += "-" + joined(v.pre_release);
    if (!v.build.empty()) text += "+" + joined(v.build);
    return text;
}

void check_order(const std::vector<Version>& versions, std::string_view input) {
    for (const Version& a : versions) {
        require(compare(a, a) == 0, "a version equals itself", input);
        for (const Version& b : versions) {
            require(compare(a, b) == (0 <=> compare(b, a)), "the order is antisymmetric", input);
            require((compare(a, b) == 0) == (printed(a) == printed(b)), "equal only for the same text", input);
            for (const Version& c : versions) {
                if (compare(a, b) <= 0 && compare(b, c) <= 0) {
                    require(compare(a, c) <= 0, "the order is transitive", input);
                }
            }
        }
        if (!a.pre_release.empty()) {
            Version release = a;
            release.pre_release.clear();
            require(compare(a, release) < 0, "a release ranks above its pre-releases", input);
        }
        if (!a.build.empty()) {
            Version bare = a;
            bare.build.clear();
            require(compare(bare, a) < 0, "build metadata ranks above none", input);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size > 600) return 0;  // the grammar's pattern is asked for short texts only
    std::vector<Version> versions;
    std::string_view rest = input;
    for (int i = 0; i < 3 && !rest.empty(); ++i) {
        const size_t end = rest.find('\n');
        const std::string text(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        const auto version = parse_version(text);
        require(static_cast<bool>(version) == (matches_grammar(text) && numbers_fit(text)),
                "a text parses exactly when it is a semantic version", text);
        const std::string stripped(corvane::updates::strip_leading_v("vv" + text));
        require(stripped == (text.starts_with('v') ? std::string(corvane::updates::strip_leading_v(text)) : text) &&
                    !stripped.starts_with('v'),
                "every leading lower-case v goes, and nothing else", text);
        if (!version) {
            require(!version.error().empty(), "a refusal says why", text);
            continue;
        }
        require(printed(*version) == text, "a parsed version prints back to its text", text);
        versions.push_back(*version);
    }
    check_order(versions, input);
    return 0;
}
