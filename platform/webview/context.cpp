// Turns the compiled-in texts into the application's context. Runs once, on
// the start-up thread; every problem is reported with what is wrong.
#include <algorithm>
#include <cctype>

#include "platform/webview/context.hpp"
#include "policy.hpp"

namespace platform {
namespace {

// With exceptions off, the parser returns a discarded value for malformed text instead of
// throwing, and that becomes an ordinary error naming the text.
Result<Json> parse_text(std::string_view text, const char* what) {
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail(std::string("the compiled-in ") + what + " is not valid JSON");
    return value;
}

// A missing key, a value of another type and an empty string all give the same error. find() on
// JSON that is not an object yields end(), so a wrongly typed parent ends here too instead of
// throwing.
Result<std::string> required_string(const Json& object, const char* key, const char* where) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
        return fail(std::string(where) + ": \"" + key + "\" must be a non-empty string");
    }
    return found->get<std::string>();
}

// The first character must be a lower-case letter, later ones may also be digits, plus, minus or
// dot: "app" and "x-app+1" pass, "1app" and "App" do not. The unsigned char conversions matter
// because the character functions are undefined for negative values.
bool valid_scheme(const std::string& scheme) {
    if (scheme.empty() || !std::islower(static_cast<unsigned char>(scheme.front()))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// Settings the object leaves out keep the defaults of WindowConfig. The label is read before the
// rest so that every later message can name the window.
Result<WindowConfig> parse_window(const Json& object) {
    if (!object.is_object()) return fail("a window must be a JSON object");
    WindowConfig window;
    auto label = required_string(object, "label", "window");
    if (!label) return fail(label.error());
    window.label = *label;
    const std::string where = "window \"" + window.label + "\"";

    for (const auto& item : object.items()) {
        // Plain references: clang before 16 cannot capture structured bindings.
        const std::string& key = item.key();
        const Json& value = item.value();
        // This and the next three lambdas check the JSON type of the current value before storing
        // it, and leave the target untouched on a mismatch.
        auto text = [&](std::string& into) -> Result<void> {
            if (!value.is_string()) return fail(where + ": \"" + key + "\" must be a string");
            into = value.get<std::string>();
            return {};
        };
        auto flag = [&](bool& into) -> Result<void> {
            if (!value.is_boolean()) return fail(where + ": \"" + key + "\" must be true or false");
            into = value.get<bool>();
            return {};
        };
        auto size = [&](int& into) -> Result<void> {
            // Accepts 1 to 100000; 0, 100001 and 800.0 are refused, the last because it is not an
            // integer in JSON terms. The range is checked as long long because a direct conversion
            // to int could turn 4294967297 into 1.
            if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > 100000) {
                return fail(where + ": \"" + key + "\" must be a positive whole number of pixels");
            }
            into = value.get<int>();
            return {};
        };
        auto optional_size = [&](std::optional<int>& into) -> Result<void> {
            // Goes through a local so that the optional stays empty when the value is refused.
            int pixels = 0;
            if (auto parsed = size(pixels); !parsed) return parsed;
            into = pixels;
            return {};
        };
        Result<void> parsed;
        // The label was taken above; without this branch it would fall through to the
        // unknown-setting error. That error makes a misspelt key stop the start-up instead of
        // being silently ignored.
        if (key == "label") continue;
        else if (key == "url") parsed = text(window.url);
        else if (key == "title") parsed = text(window.title);
        else if (key == "width") parsed = size(window.width);
        else if (key == "height") parsed = size(window.height);
        else if (key == "minWidth") parsed = optional_size(window.min_width);
        else if (key == "minHeight") parsed = optional_size(window.min_height);
        else if (key == "maxWidth") parsed = optional_size(window.max_width);
        else if (key == "maxHeight") parsed = optional_size(window.max_height);
        else if (key == "useHttpsScheme") parsed = flag(window.use_https_scheme);
        else if (key == "create") parsed = flag(window.create);
        else if (key == "visible") parsed = flag(window.visible);
        else if (key == "focus") parsed = flag(window.focus);
        else if (key == "resizable") parsed = flag(window.resizable);
        else if (key == "decorations") parsed = flag(window.decorations);
        else if (key == "center") parsed = flag(window.center);
        else if (key == "maximized") parsed = flag(window.maximized);
        else if (key == "fullscreen") parsed = flag(window.fullscreen);
        else if (key == "alwaysOnTop") parsed = flag(window.always_on_top);
        else if (key == "skipTaskbar") parsed = flag(window.skip_taskbar);
        else if (key == "zoomHotkeysEnabled") parsed = flag(window.zoom_hotkeys_enabled);
        else parsed = fail(where + ": unknown setting \"" + key + "\"");
        if (!parsed) return fail(parsed.error());
    }
    return window;
}

}  // namespace

// Stops at the first problem, so the caller gets either a context that passed every check or an
// error, never a half-filled one.
Result<Context> build_context(const EmbeddedBundle& bundle) {
    auto settings = parse_text(bundle.settings, "settings");
    if (!settings) return fail(settings.error());
    if (!settings->is_object()) return fail("the compiled-in settings must be a JSON object");
    auto raw_manifest = parse_text(bundle.manifest, "manifest");
    if (!raw_manifest) return fail(raw_manifest.error());
    // Everything below reads the expanded manifest, so the checks apply to the values after the
    // settings have gone in, not to the raw text.
    auto manifest = webview::expand_settings_in(*raw_manifest, *settings);
    if (!manifest) return fail("manifest: " + manifest.error());
    if (!manifest->is_object()) return fail("the compiled-in manifest must be a JSON object");

    Context context;
    // Each key is paired with the field it fills; all three are required and must not be empty.
    for (auto [key, into] : {std::pair{"productName", &context.info.name}, std::pair{"version", &context.info.version},
                             std::pair{"identifier", &context.info.identifier}}) {
        auto value = required_string(*manifest, key, "manifest");
        if (!value) return fail(value.error());
        *into = *value;
    }

    // A missing "app" becomes an empty object and then fails on "localScheme". So does an "app"
    // that is not an object, which is why value() can be called on it afterwards: it throws on
    // other types.
    const Json app = manifest->value("app", Json::object());
    auto scheme = required_string(app, "localScheme", "manifest app");
    if (!scheme) return fail(scheme.error());
    if (!valid_scheme(*scheme)) return fail("manifest app: \"localScheme\" is not a valid URL scheme: " + *scheme);
    context.local_scheme = *scheme;

    // No list, or an empty one, is accepted and gives a context without windows.
    const Json windows = app.value("windows", Json::array());
    if (!windows.is_array()) return fail("manifest app: \"windows\" must be a list");
    for (const auto& entry : windows) {
        auto window = parse_window(entry);
        if (!window) return fail("manifest: " + window.error());
        // Compares with the windows accepted so far. The comparison is exact, so "main" and "Main"
        // can stand side by side.
        const bool duplicate = std::any_of(context.windows.begin(), context.windows.end(),
                                           [&](const WindowConfig& other) { return other.label == window->label; });
        if (duplicate) return fail("manifest: two windows are labelled \"" + window->label + "\"");
        context.windows.push_back(std::move(*window));
    }

    const Json security = app.value("security", Json::object());
    // Runs even when the manifest gives no "csp": the policy is then built from an empty object
    // and the script digests.
    auto policy = webview::content_security_policy(security.value("csp", Json::object()), bundle.script_digests);
    if (!policy) return fail("manifest security: " + policy.error());
    context.content_security_policy = *policy;

    context.plugins = manifest->value("plugins", Json::object());
    if (!context.plugins.is_object()) return fail("manifest: \"plugins\" must be a JSON object");

    auto permissions = parse_text(bundle.permissions, "permission sets");
    if (!permissions) return fail(permissions.error());
    auto capabilities = parse_text(bundle.capabilities, "capabilities");
    if (!capabilities) return fail(capabilities.error());
    auto grants = webview::resolve_grants(*permissions, *capabilities);
    if (!grants) return fail("grant: " + grants.error());
    context.grants = std::move(*grants);

    // The key must match exactly, leading slash included. Checking here turns a bundle built
    // without its page into a start-up error.
    const bool has_page_document = std::any_of(bundle.assets.begin(), bundle.assets.end(),
                                               [](const EmbeddedAsset& asset) { return asset.key == "/index.html"; });
    if (!has_page_document) return fail("the embedded files have no page document \"/index.html\"");
    context.assets = bundle.assets;
    context.window_icon_png = bundle.window_icon_png;

    context.dev_url = manifest->value("build", Json::object()).value("devUrl", "");
    // An absent address stays empty and is fine. One that is given must have an origin, because
    // local_origin() takes the origin from it in development and would otherwise quietly fall back
    // to the local scheme.
    if (!context.dev_url.empty() && !webview::url_origin(context.dev_url)) {
        return fail("manifest build: \"devUrl\" is not an http address: " + context.dev_url);
    }
    return context;
}

std::string Context::local_origin() const {
    if (development) {
        if (auto origin = webview::url_origin(dev_url)) return *origin;
    }
    return local_scheme + "://localhost";
}

}  // namespace platform
