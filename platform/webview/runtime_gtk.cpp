// The event loop on the main thread, run events, events to the pages, and the
// builder that assembles the runtime.
#include <glib-unix.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/core/log.hpp"
#include "rendering.hpp"
#include "runtime_gtk.hpp"

namespace platform {
namespace {

std::vector<std::string> own_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        argv.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return argv;
}

// Creates `path` (and missing parents) readable by the user alone, and narrows
// an existing folder to the same: the web view keeps local storage and cookies there.
Result<void> make_private_folder(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return fail("cannot create " + path + ": " + g_strerror(errno));
    if (chmod(path.c_str(), 0700) != 0) return fail("cannot restrict " + path + ": " + g_strerror(errno));
    return {};
}

// "wayland" for GdkWaylandDisplay, "x11" for GdkX11Display, and so on: the
// type name says it without the back ends' own headers.
std::string display_backend(GdkDisplay* display) {
    std::string_view name = G_OBJECT_TYPE_NAME(display);
    if (name.starts_with("Gdk")) name.remove_prefix(3);
    if (name.ends_with("Display")) name.remove_suffix(7);
    std::string backend(name);
    std::transform(backend.begin(), backend.end(), backend.begin(), [](unsigned char c) { return std::tolower(c); });
    return backend;
}

struct Posted {
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

[[noreturn]] void fatal(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "error while running %s: %s\n", what.c_str(), error.c_str());
    std::exit(101);
}

}  // namespace

void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, delete_posted);
}

GtkRuntime::GtkRuntime(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
                       std::shared_ptr<webview::EventRegistry> events, InvokeHandler handler, SetupHook setup)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      events_(std::move(events)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      main_thread_(std::this_thread::get_id()) {}

GtkRuntime::~GtkRuntime() {
    if (load_settled_timer_) g_source_remove(load_settled_timer_);
    if (web_context_) g_object_unref(web_context_);
}

// --- AppBackend -----------------------------------------------------------------

Result<void> GtkRuntime::emit_to_ui(const std::string& event, const Json& payload) {
    if (loop_ended_) return fail("the event loop has ended");
    std::weak_ptr<GtkRuntime> weak = shared_from_this();
    run_on_main([weak, event, payload] {
        if (auto self = weak.lock()) self->deliver_event(event, payload);
    });
    return {};
}

void GtkRuntime::request_exit(int code) {
    std::weak_ptr<GtkRuntime> weak = shared_from_this();
    run_on_main([weak, code] {
        if (auto self = weak.lock()) self->exit_requested(code);
    });
}

// --- building -------------------------------------------------------------------

Result<void> GtkRuntime::initialise(std::vector<std::string> argv) {
    // Decided before a plugin starts a thread: leaving automation off clears
    // a variable, choosing the renderer sets one, and the environment may
    // change only while no other thread runs.
    automation_ = automation_requested();
    if (!automation_) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    switch_off_gpu_buffer_renderer_where_software_only(software_rendering_only());

    app_.emplace(context_.info, shared_from_this());
    std::vector<Plugin*> routed;
    for (auto& plugin : plugins_) routed.push_back(plugin.get());
    router_ = std::make_unique<webview::IpcRouter>(context_, routed, handler_);

    // Plugins first, in the builder's order: a plugin may end the process
    // (a second start) before any window or web process exists.
    for (auto& plugin : plugins_) {
        const Json config = context_.plugins.value(plugin->name(), Json());
        if (auto done = plugin->initialize(PluginContext{*app_, config, argv}); !done) {
            return fail("plugin " + plugin->name() + " failed to initialise: " + done.error());
        }
    }
    // Only a first start gets this far and needs a display: a later start has
    // handed its command line to the running instance and ended, so a link
    // opened from a terminal or a mail client without one still arrives.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    // Which of the toolkit's back ends GTK chose (it tries Wayland first, then
    // X11): what the window can do differs between them.
    log::debug(log_target, "display opened", {{"backend", display_backend(gdk_display_get_default())}});
    return create_web_context();
}

Result<void> GtkRuntime::create_web_context() {
    const std::string folder_name = context_.info.identifier;
    gchar* data = g_build_filename(g_get_user_data_dir(), folder_name.c_str(), "webview", nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), folder_name.c_str(), "webview", nullptr);
    const std::string data_folder = data;
    const std::string cache_folder = cache;
    g_free(data);
    g_free(cache);
    for (const auto& folder : {data_folder, cache_folder}) {
        if (auto made = make_private_folder(folder); !made) return made;
    }
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    register_local_scheme();
    set_default_window_icon();
    if (automation_) allow_automation();
    return {};
}

// --- running --------------------------------------------------------------------

int GtkRuntime::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_unix_signal_add(SIGINT, on_signal, this);
    post_to_main([self = shared_from_this()] { self->ready(); });
    gtk_main();
    notify({RunEventKind::Exit, exit_code_, {}});
    // The plugins end with the loop, the last added first, so what one holds
    // outside the process (the single-instance socket file) goes with it: the
    // program may end without running its objects' destructors.
    while (!plugins_.empty()) plugins_.pop_back();
    return exit_code_;
}

void GtkRuntime::ready() {
    for (const auto& config : context_.windows) {
        if (!config.create) continue;
        if (auto created = create_window(config); !created) fatal("creating window " + config.label, created.error());
    }
    if (setup_) {
        if (auto done = setup_(*app_); !done) fatal("the setup step", done.error());
    }
    ready_ = true;
    notify({RunEventKind::Ready, 0, {}});
    if (deferred_exit_code_) exit_requested(*deferred_exit_code_);
}

void GtkRuntime::notify(const RunEvent& event) {
    if (on_run_event_) on_run_event_(*app_, event);
}

void GtkRuntime::exit_requested(int code) {
    // A signal may arrive before the loop has run `ready`: the exit handlers
    // expect what setup registers, so that exit waits until setup has returned.
    if (!ready_) {
        if (!deferred_exit_code_) deferred_exit_code_ = code;
        return;
    }
    if (exiting_) return;  // one exit, whatever asked for it first
    exiting_ = true;
    exit_code_ = code;
    notify({RunEventKind::ExitRequested, code, {}});
    loop_ended_ = true;
    gtk_main_quit();
}

gboolean GtkRuntime::on_signal(gpointer data) {
    static_cast<GtkRuntime*>(data)->exit_requested(0);
    return G_SOURCE_CONTINUE;
}

void GtkRuntime::deliver_event(const std::string& event, const Json& payload) {
    for (const auto& listener : events_->listeners_of(event)) {
        ViewEntry* entry = entry_of(listener.view_label);
        if (!entry) continue;
        const std::string script =
            webview::delivery_script(context_.ipc_global, listener.handler, event, listener.id, payload);
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

// --- the views ------------------------------------------------------------------

bool GtkRuntime::has_window(std::string_view label) const { return entry_of(label) != nullptr; }

ViewEntry* GtkRuntime::entry_of(std::string_view label) const {
    const auto found =
        std::find_if(views_.begin(), views_.end(), [&](const auto& entry) { return entry->label == label; });
    return found == views_.end() ? nullptr : found->get();
}

GtkRuntime* GtkRuntime::runtime_of(ViewEntry* entry) { return current_ && current_->owns(entry) ? current_ : nullptr; }

bool GtkRuntime::owns(const ViewEntry* entry) const {
    return std::any_of(views_.begin(), views_.end(), [&](const auto& other) { return other.get() == entry; });
}

// --- Application and Builder ----------------------------------------------------

class Application::Runtime {
public:
    explicit Runtime(std::shared_ptr<GtkRuntime> gtk) : gtk(std::move(gtk)) {}
    std::shared_ptr<GtkRuntime> gtk;
};

Application::Application(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

App Application::handle() const { return runtime_->gtk->app(); }

int Application::run(RunEventHandler on_run_event) { return runtime_->gtk->run(std::move(on_run_event)); }

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::arguments(std::vector<std::string> argv) {
    argv_ = std::move(argv);
    return *this;
}

Result<Application> Builder::build(Context context) {
    if (GtkRuntime::current_) return fail("an application was already built in this process");

    // The core modules come before the added plugins; they need no set-up.
    auto events = std::make_shared<webview::EventRegistry>();
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(webview::app_module());
    plugins.push_back(webview::event_module(events));
    for (auto& plugin : plugins_) plugins.push_back(std::move(plugin));
    plugins_.clear();

    auto runtime = std::make_shared<GtkRuntime>(std::move(context), std::move(plugins), std::move(events),
                                                std::move(invoke_handler_), std::move(setup_));
    GtkRuntime::current_ = runtime.get();
    if (auto ready = runtime->initialise(argv_.empty() ? own_command_line() : argv_); !ready) {
        GtkRuntime::current_ = nullptr;
        return fail(ready.error());
    }
    return Application(std::make_unique<Application::Runtime>(std::move(runtime)));
}

}  // namespace platform
