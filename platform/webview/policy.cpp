/*
 * Turns settings, JSON rules and single requests into decisions, and reports bad configuration as
 * a failed Result that names the offending part. Capabilities go through resolve_grants(), where a
 * PermissionResolver gathers the allowed and denied commands of one capability and subtracts the
 * denied ones; admit() then searches the finished grants for each call. Settings placeholders,
 * policy text, asset lookup and navigation are separate paths that share no state with the grants.
 * The only object that lives on between calls is OpenPattern, which keeps its compiled expression.
 */
#include "policy.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <set>

namespace platform::webview {
namespace {

// "https://api.example.com:8443/x" -> "api.example.com:8443".
Result<std::string> url_host(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return fail("not a URL with a host: " + std::string(url));
    std::string_view rest = url.substr(scheme_end + 3);
    // The host ends at the first "/", "?" or "#", so a URL with a query but no path is cut
    // correctly too. A port stays part of the result.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) return fail("URL without a host: " + std::string(url));
    return std::string(rest);
}

Result<std::string> setting_value(std::string_view name, const Json& settings) {
    constexpr std::string_view host_suffix = ".host";
    // The name must be longer than the suffix, so a placeholder of just ".host" is looked up as an
    // ordinary name. Since the suffix is always taken off, a setting whose own name ends in
    // ".host" cannot be reached.
    const bool wants_host = name.size() > host_suffix.size() && name.ends_with(host_suffix);
    const std::string key(wants_host ? name.substr(0, name.size() - host_suffix.size()) : name);
    const auto found = settings.find(key);
    if (found == settings.end()) return fail("unknown setting \"" + key + "\"");
    if (!found->is_string()) return fail("setting \"" + key + "\" is not a string");
    const std::string value = found->get<std::string>();
    return wants_host ? url_host(value) : Result<std::string>(value);
}

// Scope entries of a command, matched against the arguments of one call.
// Commands without a known scope shape admit nothing when a scope is given.
bool scope_allows(std::string_view command, const Json& entry, const Json& args) {
    // A call fits an entry when the program equals the entry's name and both agree on "sidecar". A
    // missing or non-boolean "sidecar" counts as false, so an entry with "sidecar": true does not
    // admit a call that leaves it out.
    if (command == "plugin:shell|spawn") {
        if (!args.is_object() || !entry.is_object()) return false;
        const auto program = args.find("program");
        const auto name = entry.find("name");
        if (program == args.end() || !program->is_string() || name == entry.end() || !name->is_string()) return false;
        const auto sidecar_arg = args.find("sidecar");
        const auto sidecar_entry = entry.find("sidecar");
        const bool wants_sidecar = sidecar_arg != args.end() && sidecar_arg->is_boolean() && sidecar_arg->get<bool>();
        const bool allows_sidecar =
            sidecar_entry != entry.end() && sidecar_entry->is_boolean() && sidecar_entry->get<bool>();
        return *program == *name && wants_sidecar == allows_sidecar;
    }
    return false;
}

// Collects the commands that one permission identifier allows or denies.
class PermissionResolver {
public:
    // Keeps a reference to the sets, so they must outlive the resolver. One resolver serves one
    // capability, which confines a deny to the capability that states it.
    explicit PermissionResolver(const Json& sets) : sets_(sets) {}

    // Follows default lists recursively until it reaches single commands: "shell:allow-open"
    // splits into module "shell" and name "allow-open" and ends as "plugin:shell|open". The scope
    // entries are passed down unchanged, so a scope put on a default set applies to each command
    // that the set allows.
    Result<void> add(const std::string& identifier, const Json* scope_entries, std::string_view within_module,
                     int depth = 0) {
        // A default list may name other default lists, even its own. Such a loop would recurse
        // without end, so the descent stops once the depth reaches 17.
        if (depth > 16) return fail("permission sets refer to each other in a loop at \"" + identifier + "\"");
        std::string module(within_module);
        std::string name = identifier;
        if (const size_t colon = identifier.find(':'); colon != std::string::npos) {
            module = identifier.substr(0, colon);
            name = identifier.substr(colon + 1);
        }
        const auto set = sets_.find(module);
        // A permission written directly in a capability comes with an empty module, so there the
        // "MODULE:" prefix is required; only entries of a default list inherit one.
        if (module.empty() || set == sets_.end() || !set->is_object()) {
            return fail("unknown permission \"" + identifier + "\"");
        }
        if (name == "default") {
            const auto defaults = set->find("default");
            if (defaults == set->end() || !defaults->is_array())
                return fail("permission set \"" + module + "\" has no default list");
            for (const auto& entry : *defaults) {
                if (!entry.is_string()) return fail("default list of \"" + module + "\" holds a non-text entry");
                if (auto added = add(entry.get<std::string>(), scope_entries, module, depth + 1); !added) return added;
            }
            return {};
        }
        const bool allow = name.starts_with("allow-");
        if (!allow && !name.starts_with("deny-")) return fail("unknown permission \"" + identifier + "\"");
        std::string command = name.substr(allow ? 6 : 5);
        // Command names use underscores where permissions use hyphens: "allow-os-type" becomes
        // "os_type". The module's "commands" list must therefore hold the underscore form.
        std::replace(command.begin(), command.end(), '-', '_');
        const auto commands = set->find("commands");
        const bool known = commands != set->end() && commands->is_array() &&
                           std::find(commands->begin(), commands->end(), Json(command)) != commands->end();
        // A misspelt command is an error even in a deny, which would otherwise block nothing
        // without anyone noticing.
        if (!known) return fail("unknown permission \"" + identifier + "\": no command " + command);
        const std::string full = "plugin:" + module + "|" + command;
        if (!allow) {
            denied_.insert(full);
            return {};
        }
        allowed_.insert(full);
        // Entries from several permissions for one command add up, and any one of them can admit a
        // call. A further allow without a scope does not lift the entries already gathered.
        if (scope_entries) {
            for (const auto& entry : *scope_entries) scopes_[full].push_back(entry);
        }
        return {};
    }

    // Call once, after the last add(). Subtracting the denied commands only here makes deny win
    // whatever the order of the permissions in the list.
    void finish(Grant& grant) {
        for (const auto& command : allowed_) {
            if (!denied_.contains(command)) grant.commands.insert(command);
        }
        // Reads grant.commands, so it has to follow the loop above; the scopes of denied commands
        // are left out.
        for (auto& [command, entries] : scopes_) {
            if (grant.commands.contains(command)) grant.scopes[command] = entries;
        }
    }

private:
    const Json& sets_;
    std::set<std::string> allowed_;
    std::set<std::string> denied_;
    std::map<std::string, std::vector<Json>> scopes_;
};

// Reads one capability and stops at the first mistake. Its permissions share one resolver, so
// allows and denies from separate entries are weighed against each other.
Result<Grant> resolve_capability(const Json& sets, const Json& capability) {
    if (!capability.is_object()) return fail("a capability must be a JSON object");
    Grant grant;
    grant.identifier = capability.value("identifier", "");
    if (grant.identifier.empty()) return fail("a capability has no identifier");
    const auto windows = capability.find("windows");
    if (windows == capability.end() || !windows->is_array() || windows->empty()) {
        return fail("capability \"" + grant.identifier + "\" names no window");
    }
    for (const auto& label : *windows) {
        if (!label.is_string()) return fail("capability \"" + grant.identifier + "\" has a non-text window label");
        grant.windows.push_back(label.get<std::string>());
    }
    // Without a "local" key, local_only keeps the value a new Grant starts with.
    if (const auto local = capability.find("local"); local != capability.end()) {
        if (!local->is_boolean()) return fail("capability \"" + grant.identifier + "\": \"local\" must be a boolean");
        grant.local_only = local->get<bool>();
    }
    const auto permissions = capability.find("permissions");
    if (permissions == capability.end() || !permissions->is_array()) {
        return fail("capability \"" + grant.identifier + "\" has no permission list");
    }
    PermissionResolver resolver(sets);
    for (const auto& permission : *permissions) {
        if (permission.is_string()) {
            if (auto added = resolver.add(permission.get<std::string>(), nullptr, ""); !added)
                return fail(added.error());
            continue;
        }
        const std::string identifier = permission.is_object() ? permission.value("identifier", "") : "";
        const auto allow = permission.is_object() ? permission.find("allow") : permission.end();
        // An entry that is neither text nor object has an empty identifier by now, so this one
        // test rejects it together with objects that lack an identifier.
        if (identifier.empty() || (allow != permission.end() && !allow->is_array())) {
            return fail("capability \"" + grant.identifier + "\" has a malformed permission entry");
        }
        // Null means that no scope was written, which add() treats as a grant without limits on
        // the arguments.
        const Json* entries = allow != permission.end() ? &*allow : nullptr;
        if (auto added = resolver.add(identifier, entries, ""); !added) return fail(added.error());
    }
    resolver.finish(grant);
    return grant;
}

}  // namespace

// Copies the text between placeholders and fills in each value. With x set to "1", "a${x}b" has
// its "${" at 1 and its "}" at 4, so the name is the one character at 3, the search resumes at 5,
// and the result is "a1b".
Result<std::string> expand_settings(std::string_view text, const Json& settings) {
    std::string out;
    size_t position = 0;
    while (true) {
        const size_t open = text.find("${", position);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open);
        if (close == std::string_view::npos) return fail("unclosed \"${\" in \"" + std::string(text) + "\"");
        out.append(text.substr(position, open - position));
        auto value = setting_value(text.substr(open + 2, close - open - 2), settings);
        if (!value) return fail(value.error());
        out += *value;
        // The search goes on behind the placeholder in the source text, not in the inserted value,
        // so a "${" inside a setting is copied as it stands and cannot cause a loop.
        position = close + 1;
    }
    out.append(text.substr(position));
    return out;
}

// Descends through arrays and objects and works on a copy, so a failure leaves the input
// unchanged. Object keys are not expanded, and numbers, booleans and null pass through as they
// are.
Result<Json> expand_settings_in(const Json& value, const Json& settings) {
    if (value.is_string()) {
        auto expanded = expand_settings(value.get<std::string>(), settings);
        if (!expanded) return fail(expanded.error());
        return Json(*expanded);
    }
    if (!value.is_structured()) return value;
    Json out = value;
    for (auto& [key, member] : out.items()) {
        auto expanded = expand_settings_in(member, settings);
        if (!expanded) return fail(expanded.error());
        member = std::move(*expanded);
    }
    return out;
}

Result<std::string> content_security_policy(const Json& directives, std::span<const std::string_view> script_digests) {
    if (!directives.is_object() || directives.empty()) return fail("the security policy must list its directives");
    std::vector<std::string> digests(script_digests.begin(), script_digests.end());
    // Sorting makes the policy text independent of the order in which the caller collected the
    // digests.
    std::sort(digests.begin(), digests.end());
    std::string policy;
    bool has_script_src = false;
    for (const auto& [name, sources] : directives.items()) {
        if (!sources.is_array()) return fail("directive \"" + name + "\" must list its sources");
        // A directive with an empty source list is valid and comes out as its bare name. With
        // 'self' as its source and a digest "abc", script-src becomes "script-src 'self'
        // 'sha256-abc'".
        std::string directive = name;
        for (const auto& source : sources) {
            if (!source.is_string()) return fail("directive \"" + name + "\" holds a non-text source");
            directive += ' ' + source.get<std::string>();
        }
        if (name == "script-src") {
            has_script_src = true;
            for (const auto& digest : digests) directive += " 'sha256-" + digest + "'";
        }
        if (!policy.empty()) policy += "; ";
        policy += directive;
    }
    // Without this check the digests would vanish from the policy and the caller would not learn
    // that its scripts are not listed.
    if (!has_script_src && !digests.empty()) return fail("script digests given but the policy has no \"script-src\"");
    return policy;
}

// Tries the candidates from the most to the least specific and returns the first that exists.
// "/docs" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html"; "/docs/" leaves out
// "/docs.html".
std::optional<std::string> resolve_asset_key(std::string_view path,
                                             const std::function<bool(std::string_view)>& exists) {
    const std::string page_document = "/index.html";
    std::string requested(path.empty() ? "/" : path);
    if (requested == "/") requested = page_document;
    // "/docs/" names a folder: only its "index.html" can answer it.
    const bool folder = requested.back() == '/';
    // The slashes at the end are removed so that "/docs/" gives "/docs/index.html" and not
    // "/docs//index.html". At least one character always remains.
    std::string base = requested;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::vector<std::string> candidates{requested};
    if (!folder) candidates.push_back(base + ".html");
    candidates.push_back(base + "/index.html");
    candidates.push_back(page_document);
    for (const auto& candidate : candidates) {
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// All or nothing: one faulty capability fails the whole call, so no caller works with a partial
// list. The grants keep the order of the capabilities, which admit() relies on.
Result<std::vector<Grant>> resolve_grants(const Json& permission_sets, const Json& capabilities) {
    if (!permission_sets.is_object()) return fail("the permission sets must be a JSON object");
    if (!capabilities.is_array()) return fail("the capabilities must be a JSON array");
    std::vector<Grant> grants;
    for (const auto& capability : capabilities) {
        auto grant = resolve_capability(permission_sets, capability);
        if (!grant) return fail(grant.error());
        grants.push_back(std::move(*grant));
    }
    return grants;
}

// Goes through the grants in order, and the first one that fits the window and origin and holds
// the command settles the call, by its scope if it has one. The two flags do not affect the
// outcome; they only choose the most fitting message.
Result<void> admit(std::span<const Grant> grants, std::string_view window_label, std::string_view origin,
                   std::string_view local_origin, std::string_view command, const Json& args) {
    const std::string name(command);
    bool window_has_grant = false;
    bool origin_refused = false;
    for (const auto& grant : grants) {
        if (std::find(grant.windows.begin(), grant.windows.end(), window_label) == grant.windows.end()) continue;
        window_has_grant = true;
        if (grant.local_only && origin != local_origin) {
            origin_refused = true;
            // The search continues, because a later grant for the same window may accept other
            // origins.
            continue;
        }
        if (!grant.commands.contains(name)) continue;
        const auto scope = grant.scopes.find(name);
        // No scope recorded for the command means that its arguments are not limited.
        if (scope == grant.scopes.end()) return {};
        for (const auto& entry : scope->second) {
            if (scope_allows(command, entry, args)) return {};
        }
        return fail(name + " not allowed: the arguments are outside the command's scope");
    }
    if (!window_has_grant)
        return fail(name + " not allowed: no grant for window \"" + std::string(window_label) + "\"");
    if (origin_refused) return fail(name + " not allowed: origin " + std::string(origin) + " is not the local origin");
    return fail(name + " not allowed: the command is not granted to window \"" + std::string(window_label) + "\"");
}

Result<OpenPattern> OpenPattern::compile(const std::string& pattern) {
    RE2::Options options;
    // The error text travels back in the Result, so RE2 need not also write it to its own log.
    options.set_log_errors(false);
    // "\w" is the ASCII word characters and "." any character but a line feed.
    auto whole = std::make_shared<const RE2>(pattern, options);
    if (!whole->ok()) return fail("the open pattern is not a valid regular expression: " + whole->error());
    // The expression is held through a shared pointer to const because an RE2 object cannot be
    // copied; copies of OpenPattern share the one compiled expression.
    return OpenPattern(std::move(whole));
}

bool OpenPattern::matches(const std::string& link) const {
    // A pattern needs no anchors of its own: "mailto:.+" accepts "mailto:a" but not "see
    // mailto:a".
    return RE2::FullMatch(link, *whole_);  // the whole link, first to last character
}

// Both comparisons are exact, so a combined request such as "microphone and camera" is refused, as
// is an origin that differs only in its port.
bool permission_granted(std::string_view kind, std::string_view page_origin, std::string_view local_origin) {
    return kind == "microphone" && page_origin == local_origin;
}

Navigation judge_navigation(std::string_view target, std::string_view local_origin, bool new_window,
                            bool followed_link) {
    std::string_view address = target;
    if (address.starts_with("blob:")) address.remove_prefix(5);
    // The origin and then the end of it: "app://localhost" must not admit
    // "app://localhost.evil.example".
    const bool local = address == "about:blank" || address == "about:srcdoc" ||
                       (address.starts_with(local_origin) &&
                        (address.size() == local_origin.size() ||
                         std::string_view("/?#").find(address[local_origin.size()]) != std::string_view::npos));
    // A new window is not loaded even for a local address: it opens outside if the user followed a
    // link and is refused otherwise.
    if (local && !new_window) return Navigation::load;
    return followed_link ? Navigation::open_outside : Navigation::refuse;
}

std::optional<std::string> url_origin(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.substr(0, scheme.size()) != scheme) continue;
        const std::string_view rest = url.substr(scheme.size());
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        // With a user name in front of the host, the result would not be a plain origin and could
        // not be compared with one, so the address is turned down. The port is kept as written,
        // and ":443" is not removed.
        if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
        return std::string(scheme) + std::string(authority);
    }
    return std::nullopt;
}

// The local origin must come without a slash at its end, since one is added here: "chat" and
// "/chat" both give the origin followed by "/chat". A full URL is returned unchanged.
std::string window_start_url(std::string_view local_origin, std::string_view url) {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    // The page document's file names are mapped to the root as well, so the same page does not
    // start under two addresses.
    if (url.empty() || url == "/" || url == "index.html" || url == "/index.html")
        return std::string(local_origin) + "/";
    if (url.front() == '/') return std::string(local_origin) + std::string(url);
    return std::string(local_origin) + "/" + std::string(url);
}

}  // namespace platform::webview
