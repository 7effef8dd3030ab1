// The framework's own plugins: OS information, notifications, shell, updater
// settings and process exit.
#include <gio/gio.h>
#include <sys/utsname.h>

#include <algorithm>
#include <optional>

#include "platform/core/ipc_args.hpp"
#include "platform/core/log.hpp"
#include "platform/webview/plugins.hpp"
#include "policy.hpp"

namespace platform {
namespace {

constexpr const char* log_target = "webview::shell";

struct Uname {
    std::string machine;
    std::string release;
};

// If uname() fails, both fields read "unknown", so "arch" and "version" still resolve with a text
// instead of failing the page's call.
Uname read_uname() {
    utsname names{};
    if (uname(&names) != 0) return {"unknown", "unknown"};
    return {names.machine, names.release};
}

// Each command is answered at once from the running system, with no state kept in the plugin.
// "version" is the kernel release, not the version of a distribution.
class OsPlugin : public Plugin {
public:
    std::string name() const override { return "os"; }
    bool handle(const std::string& command, const Request& request) override {
        if (command == "platform") request.resolve(os_platform_name());
        else if (command == "os_type") request.resolve(os_platform_name());
        else if (command == "family") request.resolve("unix");
        else if (command == "arch") request.resolve(read_uname().machine);
        else if (command == "version") request.resolve(read_uname().release);
        else if (command == "exe_extension") request.resolve("");
        else if (command == "locale") request.resolve(locale());
        else if (command == "hostname") request.resolve(g_get_host_name());
        else return false;
        return true;
    }

private:
    // Uses the first of GLib's language names, which are in order of preference. The array belongs
    // to GLib and must not be freed. The plain "C" locale names no language, so the page gets
    // null.
    static Json locale() {
        // "en_GB.UTF-8" -> "en-GB", the BCP 47 form pages expect.
        const char* const* names = g_get_language_names();
        if (!names || !names[0] || std::string_view(names[0]) == "C") return nullptr;
        std::string tag = names[0];
        // Cuts the encoding or the modifier, whichever comes first: "de_DE@euro" becomes "de_DE"
        // here and "de-DE" below. Without either, find_first_of() gives npos and the whole name is
        // kept.
        tag = tag.substr(0, tag.find_first_of(".@"));
        std::replace(tag.begin(), tag.end(), '_', '-');
        return tag;
    }
};

class NotificationPlugin : public Plugin {
public:
    std::string name() const override { return "notification"; }
    // The replacement class shows nothing and reports each new notification as failed. Its "error"
    // event waits for a microtask, so a page that sets onerror or adds a listener right after the
    // constructor still receives it.
    std::string page_script(std::string_view) const override {
        // Permission reads "denied" from the first script on, and asking never
        // changes it: pages keep their notifications to themselves.
        return R"js((() => {
  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options && options.body !== undefined ? String(options.body) : "";
      this.tag = options && options.tag !== undefined ? String(options.tag) : "";
      this.icon = options && options.icon !== undefined ? String(options.icon) : "";
      this.data = options ? options.data : undefined;
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      queueMicrotask(() => {
        const event = new Event("error");
        if (typeof this.onerror === "function") this.onerror(event);
        this.dispatchEvent(event);
      });
    }
    static get permission() { return "denied"; }
    static requestPermission(callback) {
      if (typeof callback === "function") callback("denied");
      return Promise.resolve("denied");
    }
    close() {}
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: false, configurable: true });
})();
)js";
    }
};

// Links reach open() by two ways, the click script below and direct calls of the command, and both
// are held to the same pattern. The script's own list of schemes only chooses which clicks to take
// over.
class ShellPlugin : public Plugin {
public:
    std::string name() const override { return "shell"; }

    // An absent or null "open" is valid and leaves open_pattern_ empty, whereas a value that is
    // not text or does not compile fails the start of the plugin, so a mistyped pattern is noticed
    // at once.
    Result<void> initialize(const PluginContext& context) override {
        const Json* open =
            context.config.is_object() && context.config.contains("open") ? &context.config["open"] : nullptr;
        if (!open || open->is_null()) return {};  // no pattern: nothing may be opened
        if (!open->is_string()) return fail("shell: \"open\" must be a regular expression text");
        auto pattern = webview::OpenPattern::compile(open->get<std::string>());
        if (!pattern) return fail("shell: " + pattern.error());
        open_pattern_ = std::move(*pattern);
        return {};
    }

    // The global's name is written with dump(), which quotes and escapes it, so it stands in the
    // script as a string literal: a global named ipc gives window["ipc"]. preventDefault() keeps
    // the web view from following the same link a second time.
    std::string page_script(std::string_view ipc_global) const override {
        // Runs after the page's own click handlers (they sit below the document),
        // so a page that handles a link itself keeps it.
        return R"js((() => {
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || link.target !== "_blank") return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    window[)js" +
               Json(std::string(ipc_global)).dump() +
               R"js(].invoke("plugin:shell|open", { path: href }).catch(() => {});
  });
})();
)js";
    }

    // The return value says whether the command is known, not whether it succeeded: "spawn" is
    // rejected and still returns true, because the request has its answer.
    bool handle(const std::string& command, const Request& request) override {
        if (command == "open") open(request);
        else if (command == "spawn")
            request.reject("plugin:shell|spawn is not implemented: pages cannot start programs");
        else return false;
        return true;
    }

private:
    void open(const Request& request) const {
        auto link = ipc::string_arg(request, "path");
        if (!link) return request.reject(link.error());
        // Must come before the launch, since the desktop would hand any scheme to whichever
        // program is registered for it. An empty pattern refuses every link.
        if (!open_pattern_ || !open_pattern_->matches(*link)) {
            return request.reject("plugin:shell|open: the link is not allowed by the open pattern");
        }
        // GLib requires the error pointer to be null before the call and fills it only on failure.
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(link->c_str(), nullptr, &error)) {
            // The message belongs to the error, so it is copied before g_clear_error() frees it.
            std::string text = error ? error->message : "no handler for the link";
            g_clear_error(&error);
            log::warn(log_target, "opening a link failed", {{"error", text}});
            return request.reject("plugin:shell|open failed: " + text);
        }
        request.resolve(nullptr);
    }

    // Empty until initialize() has accepted a pattern, and not changed after that.
    std::optional<webview::OpenPattern> open_pattern_;
};

// Has no commands of its own: it checks the settings once and leaves the result with the
// application for other code to use.
class UpdaterPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }

    Result<void> initialize(const PluginContext& context) override {
        auto config = std::make_shared<UpdaterConfig>();
        const Json& settings = context.config;
        // With null settings the checks are skipped and the configuration keeps the values
        // UpdaterConfig starts with; it is still handed to the application below.
        if (!settings.is_null()) {
            if (!settings.is_object()) return fail("updater: the settings must be a JSON object");
            for (const auto& endpoint : settings.value("endpoints", Json::array())) {
                if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with("https://")) {
                    return fail("updater: every endpoint must be an https:// address");
                }
                config->endpoints.push_back(endpoint.get<std::string>());
            }
            const Json pubkey = settings.value("pubkey", Json(""));
            if (!pubkey.is_string()) return fail("updater: \"pubkey\" must be a string");
            config->public_key = pubkey.get<std::string>();
            const Json windows = settings.value("windows", Json::object());
            // A missing "windows" object, one of another type and one without "installMode" all
            // give "passive".
            config->install_mode = windows.is_object() ? windows.value("installMode", "passive") : "passive";
        }
        context.app.manage(config);
        return {};
    }
};

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle(const std::string& command, const Request& request) override {
        if (command != "exit") return false;
        auto code = ipc::int_arg(request, "code");
        if (!code) {
            request.reject(code.error());
            return true;
        }
        // Answered before the exit is requested, so that the page's call is settled before
        // shutdown begins.
        request.resolve(nullptr);
        request.app().request_exit(*code);
        return true;
    }
};

}  // namespace

std::string os_platform_name() { return "linux"; }

// The plugin classes are local to this unit, so these factories are how the rest of the program
// obtains them.
std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }
std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace platform
