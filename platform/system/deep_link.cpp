#include "platform/system/deep_link.hpp"

#include <glib.h>

#include <algorithm>

#include "platform/core/log.hpp"

namespace platform {
namespace {

constexpr const char* log_target = "deep_link";

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

// The schemes of {"desktop": {"schemes": [...]}}; anything else in that place is ignored.
std::vector<std::string> schemes_from_config(const Json& config) {
    std::vector<std::string> schemes;
    if (!config.is_object() || !config.contains("desktop")) return schemes;
    const Json& desktop = config["desktop"];
    if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) return schemes;
    for (const Json& scheme : desktop["schemes"]) {
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

bool same_text(const char* a, const char* b) { return g_strcmp0(a, b) == 0; }

// Whether two parsed URIs have the same parts (as parsed, escapes kept).
bool same_parts(GUri* a, GUri* b) {
    return same_text(g_uri_get_scheme(a), g_uri_get_scheme(b)) &&
           same_text(g_uri_get_userinfo(a), g_uri_get_userinfo(b)) && same_text(g_uri_get_host(a), g_uri_get_host(b)) &&
           g_uri_get_port(a) == g_uri_get_port(b) && same_text(g_uri_get_path(a), g_uri_get_path(b)) &&
           same_text(g_uri_get_query(a), g_uri_get_query(b)) && same_text(g_uri_get_fragment(a), g_uri_get_fragment(b));
}

// `uri` as GLib writes it back, when that text reads back as the same URI.
std::optional<std::string> written_form(GUri* uri) {
    // A URI without a host whose path starts with "//" has no written form
    // (it would read back with a host); dot segments can leave one behind
    // ("myapp:/..//x"). GLib refuses to write it and answers nothing.
    const bool writable = g_uri_get_host(uri) != nullptr || !g_str_has_prefix(g_uri_get_path(uri), "//");
    char* written = writable ? g_uri_to_string(uri) : nullptr;
    if (written == nullptr) return std::nullopt;
    // GLib decodes a host's escapes and writes some characters back bare: "%25"
    // comes back as "%" (no URI at all) and "%23" as "#", which would end the
    // host and start a fragment. Such a text means something else.
    GUri* reread = g_uri_parse(written, G_URI_FLAGS_ENCODED, nullptr);
    std::optional<std::string> link;
    // The link travels to the page as a JSON string, which must be UTF-8.
    if (reread != nullptr && same_parts(uri, reread) && g_utf8_validate(written, -1, nullptr)) link = written;
    if (reread != nullptr) g_uri_unref(reread);
    g_free(written);
    return link;
}

class DeepLinkPlugin : public Plugin {
public:
    std::string name() const override { return "deep-link"; }

    Result<void> initialize(const PluginContext& context) override {
        const auto schemes = schemes_from_config(context.config);
        if (schemes.empty()) log::warn(log_target, "no desktop schemes configured; links are ignored");
        auto state = std::make_shared<DeepLinkState>(schemes);
        context.app.manage(state);
        // The program's own command line: a first start from a link holds it as
        // the launch link. The event it sends reaches no page yet.
        state->handle_cli_arguments(context.app, context.argv);
        return {};
    }

    bool handle(const std::string& command, const Request& request) override {
        if (command != "get_current") return false;
        const auto state = request.app().state<DeepLinkState>();
        const auto link = state ? state->current() : std::nullopt;
        request.resolve(link ? Json::array({*link}) : Json(nullptr));
        return true;
    }
};

}  // namespace

std::optional<std::string> normalise_deep_link(const std::string& argument, const std::vector<std::string>& schemes) {
    // The parser reads a C string: a NUL would silently cut the link short.
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    // G_URI_FLAGS_ENCODED keeps the escapes of reserved characters: decoding
    // them could change what a query means ("%26" would become a separator).
    GUri* uri = g_uri_parse(argument.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return std::nullopt;
    const std::string scheme = lower_case(g_uri_get_scheme(uri));
    const bool configured = std::any_of(schemes.begin(), schemes.end(),
                                        [&scheme](const std::string& wanted) { return lower_case(wanted) == scheme; });
    auto link = configured ? written_form(uri) : std::nullopt;
    g_uri_unref(uri);
    return link;
}

DeepLinkState::DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

void DeepLinkState::handle_cli_arguments(const App& app, const std::vector<std::string>& argv) {
    if (argv.size() != 2) return;
    auto link = normalise_deep_link(argv[1], schemes_);
    if (!link) return;
    {
        std::lock_guard lock(mutex_);
        current_ = link;
    }
    // The link may carry a one-time token: it goes to the page, never to the log.
    log::debug(log_target, "deep link accepted");
    // Only an ended event loop refuses the event; the link stays current for get_current.
    (void)app.emit_to_ui(deep_link_event, Json::array({*link}));
}

std::optional<std::string> DeepLinkState::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace platform
