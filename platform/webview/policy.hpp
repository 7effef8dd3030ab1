#pragma once
// The rules of the framework that need no display: settings placeholders in the
// manifest, the content security policy text, which embedded file answers a
// path, the grant of plugin commands, and the pattern of links that may be opened.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "platform/webview/context.hpp"

namespace platform::webview {

// Replaces every "${name}" in `text` with the string setting `name`, and
// "${name.host}" with the host (and port) of the URL held by setting `name`.
// An unknown name, a non-string setting or an unclosed "${" is an error.
Result<std::string> expand_settings(std::string_view text, const Json& settings);
// The same, applied to every string inside `value`.
Result<Json> expand_settings_in(const Json& value, const Json& settings);

// Joins the directives (an ordered object of directive name -> list of sources)
// into one policy text: sources separated by single blanks, directives by "; ".
// Each digest becomes a source "'sha256-DIGEST'" at the end of "script-src",
// in the order of the digests' text.
Result<std::string> content_security_policy(const Json& directives, std::span<const std::string_view> script_digests);

// The key of the embedded file that answers a request for `path`: the file
// itself; "/" -> "/index.html"; else path + ".html", path + "/index.html", and
// finally the page document "/index.html", so client-side routes survive a reload.
// nullopt only when not even the page document exists.
std::optional<std::string> resolve_asset_key(std::string_view path,
                                             const std::function<bool(std::string_view)>& exists);

// Resolves the capabilities (a JSON array) against the permission sets.
// Permission sets: { MODULE: { "commands": [...], "default": [PERMISSION...] } }.
// A permission is "MODULE:default", "MODULE:allow-NAME" or "MODULE:deny-NAME"
// (NAME is the command with "_" written "-"); inside a module's default list the
// "MODULE:" prefix may be left out. A capability entry may be an object
// {"identifier": PERMISSION, "allow": [scope entries]}. Deny wins over allow.
Result<std::vector<Grant>> resolve_grants(const Json& permission_sets, const Json& capabilities);

// Admits a plugin command ("plugin:MODULE|NAME") from a page when a grant names
// the calling window, the page is of the local origin (if the grant says so),
// the command is granted, and the arguments lie within the command's scope.
Result<void> admit(std::span<const Grant> grants, std::string_view window_label, std::string_view origin,
                   std::string_view local_origin, std::string_view command, const Json& args);

// The links that the shell's open command accepts: the whole link must match.
// Matching takes time linear in the link's length (RE2 never backtracks), so
// a link of any length is judged on the main thread without a stall.
class OpenPattern {
public:
    static Result<OpenPattern> compile(const std::string& pattern);
    bool matches(const std::string& link) const;

private:
    explicit OpenPattern(std::shared_ptr<const re2::RE2> whole) : whole_(std::move(whole)) {}
    std::shared_ptr<const re2::RE2> whole_;
};

// Whether a page's permission request of `kind` ("microphone", "camera",
// "geolocation", ...) is granted: the voice chat needs the microphone, so the
// microphone alone, and only to pages of the local origin.
bool permission_granted(std::string_view kind, std::string_view page_origin, std::string_view local_origin);

// What becomes of a navigation of a window's web view.
enum class Navigation { load, open_outside, refuse };

// The web view stays on its own origin: a navigation to an address of another
// origin is refused, unless the user followed a link, which then opens outside
// (through the shell's open rule). A request for a new window never opens one.
// "about:blank" and blob addresses of the local origin count as local.
Navigation judge_navigation(std::string_view target, std::string_view local_origin, bool new_window,
                            bool followed_link);

// Where a window's page starts: the page document is addressed as the origin's
// root, so the page's router sees "/"; any other page by its own path.
std::string window_start_url(std::string_view local_origin, std::string_view url);

// "scheme://host[:port]" of an http or https address; nullopt for anything else.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace platform::webview
