// Fuzzes the deep-link rule with any argument a command line can hand over.
//
// Properties: an accepted link is valid UTF-8, of a configured scheme (in
// lower case), and normalises to itself; the scheme is compared without regard
// to letter case; the link means what the argument meant (each part of the two
// reads the same once decoded); and only a single argument after the program
// path is ever sent to the pages and held as the current link.
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/deep_link.hpp"
#include "platform/testing/fuzz.hpp"
#include "platform/testing/recording_app.hpp"

namespace {

using platform::normalise_deep_link;
using platform::testing::require;

const std::vector<std::string> schemes{"myapp", "x-other.app+1"};
const std::vector<std::string> schemes_in_capitals{"MyApp", "X-OTHER.APP+1"};

std::optional<std::string> text(const char* part) { return part ? std::optional<std::string>(part) : std::nullopt; }

// The host in its ASCII form, so a host written in Unicode and its punycode compare equal.
std::optional<std::string> ascii_host(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    if (host == nullptr) return std::nullopt;
    char* ascii = g_hostname_to_ascii(host);
    std::optional<std::string> result = text(ascii);
    g_free(ascii);
    return result ? result : text(host);
}

// A part with its escapes decoded, as bytes; a part whose escapes do not
// decode is compared as written.
std::optional<std::string> decoded(const char* part) {
    if (part == nullptr) return std::nullopt;
    GBytes* bytes = g_uri_unescape_bytes(part, -1, nullptr, nullptr);
    if (bytes == nullptr) return std::string(part);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data == nullptr ? "" : data, size);
    g_bytes_unref(bytes);
    return text;
}

// Every part of the two links, decoded, reads the same. Both are parsed with
// their escapes kept and decoded afterwards: dot segments are removed before
// decoding, so "t%2f/.." is one segment and its "..", not two ("t/" and "/..").
void check_same_meaning(const std::string& argument, const std::string& link) {
    GUri* before = g_uri_parse(argument.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    GUri* after = g_uri_parse(link.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (before != nullptr && after != nullptr) {
        require(decoded(g_uri_get_userinfo(before)) == decoded(g_uri_get_userinfo(after)), "same user part", argument);
        require(ascii_host(before) == ascii_host(after), "same host", argument);
        require(g_uri_get_port(before) == g_uri_get_port(after), "same port", argument);
        require(decoded(g_uri_get_path(before)) == decoded(g_uri_get_path(after)), "same path", argument);
        require(decoded(g_uri_get_query(before)) == decoded(g_uri_get_query(after)), "same query", argument);
        require(decoded(g_uri_get_fragment(before)) == decoded(g_uri_get_fragment(after)), "same fragment", argument);
    }
    if (before) g_uri_unref(before);
    if (after) g_uri_unref(after);
}

void check_link(const std::string& argument) {
    const auto link = normalise_deep_link(argument, schemes);
    require(normalise_deep_link(argument, schemes_in_capitals) == link, "schemes compare without letter case",
            argument);
    if (!link) return;
    require(platform::testing::valid_utf8(*link) && link->find('\0') == std::string::npos,
            "a link is UTF-8 without NUL", argument);
    require(argument.find('\0') == std::string::npos, "an argument with a NUL is no link", argument);
    require(link->starts_with("myapp:") || link->starts_with("x-other.app+1:"),
            "a link is of a configured scheme, in lower case", argument);
    require(normalise_deep_link(*link, schemes) == link, "a normalised link normalises to itself", argument);
    check_same_meaning(argument, *link);
}

void check_command_lines(const std::string& argument) {
    const auto link = normalise_deep_link(argument, schemes);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/app", argument},
          std::vector<std::string>{"/usr/bin/app", argument, argument}, std::vector<std::string>{argument}}) {
        auto backend = std::make_shared<platform::testing::RecordingBackend>();
        const auto app = platform::testing::make_app(backend);
        platform::DeepLinkState state(schemes);
        state.handle_cli_arguments(app, argv);
        const bool sent = argv.size() == 2 && link.has_value();
        const auto events = backend->events();
        require(events.size() == (sent ? 1u : 0u), "one event for a single link, none otherwise", argument);
        require(state.current() == (sent ? link : std::nullopt), "the current link is the link sent", argument);
        if (sent) {
            require(events[0].first == platform::deep_link_event && events[0].second == platform::Json::array({*link}),
                    "the event carries a list of the one link", argument);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    check_link(argument);
    check_command_lines(argument);
    return 0;
}
