#pragma once
// Deep links of the schemes configured under "desktop" → "schemes": taken from
// the program's own command line at start and from a second start's.
//
// A link is accepted only as the single argument after the program path, when
// it parses as an absolute URI of a configured scheme. It is then normalised
// the way GLib's URI parser writes it back: the scheme in lower case, a
// non-ASCII host in its ASCII (punycode) form, characters that may not stand
// in a URI percent-encoded; an escape of a character that may stand as it is
// (letter, digit, "-", ".", "_", "~") is decoded, every other escape is kept
// with upper-case hex digits, so "%26" in a query stays "%26" and never turns
// into a separator. The link means the same before and after: a URI whose
// written form would read back differently (GLib writes a host's "%23" back as
// "#") is refused, so a link always normalises to itself.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/plugin.hpp"

namespace platform {

// The event sent with a JSON list of the one normalised link.
inline constexpr const char* deep_link_event = "deep-link://new-url";

// The normalised form of `argument` when it is a URI of one of `schemes`
// (compared without regard to letter case), else nullopt.
std::optional<std::string> normalise_deep_link(const std::string& argument, const std::vector<std::string>& schemes);

// Registered as application state by the deep-link plugin when it initialises.
class DeepLinkState {
public:
    explicit DeepLinkState(std::vector<std::string> schemes);

    // Acts only on exactly one argument after the program path that parses as a
    // URL of a configured scheme: holds it as the current link and sends
    // "deep-link://new-url" with a list of the normalised link. Anything else is ignored.
    void handle_cli_arguments(const App& app, const std::vector<std::string>& argv);

    // The current launch link, if any (answer of "plugin:deep-link|get_current").
    std::optional<std::string> current() const;

private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
};

// The plugin's name is "deep-link"; its page command is "get_current", which
// answers the current link as a list of one, or null. Its settings:
// {"desktop": {"schemes": ["..."]}}.
std::unique_ptr<Plugin> deep_link_plugin();

}  // namespace platform
