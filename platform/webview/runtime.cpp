// The GTK 3 + WebKitGTK runtime behind the application handle: the main loop,
// windows and web views, the custom scheme that serves the embedded files, the
// IPC transport, events to the pages, run events, and automation mode.
#include <atomic>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "assets.hpp"
#include "ipc.hpp"
#include "platform/log.hpp"
#include "platform/webview.hpp"
#include "platform/webview_plugins.hpp"
#include "policy.hpp"

namespace platform {
namespace {

// Builds one GTK application per process and drives it from start to exit. Builder hands its
// plugins and hooks to GtkRuntime, which sets up the plugins and then the web context; its run
// method enters the GTK loop, where the windows are made and setup is called. Calls from a page
// arrive as script messages, go through the router and come back as replies, while events go out
// as scripts evaluated in the listening views. Windows, views and replies are touched on the main
// thread, so work from other threads is posted to the loop. Exit requests meet in one method that
// lets the first one win.
constexpr const char* log_target = "webview";

// Splits the kernel's NUL-separated argument list. For "app\0--x\0" the first pass finds the NUL
// at 3 and keeps "app", the second starts at 4, finds the one at 7 and keeps "--x", and start 8
// equals the size, which ends the loop. An empty argument between two NULs is kept as an empty
// string; an unreadable file gives an empty list.
std::vector<std::string> own_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        argv.push_back(all.substr(start, end - start));
        // A last argument without a closing NUL was taken whole by substr, which stops at the end
        // of the text; end + 1 would wrap round to 0 here and start the loop again.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return argv;
}

// "corvane://localhost/profile?x" -> "corvane://localhost"; empty when unknown.
std::string origin_of(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed)) origin += host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
    g_uri_unref(parsed);
    return origin;
}

// Creates `path` (and missing parents) readable by the user alone, and narrows
// an existing folder to the same: the web view keeps local storage and cookies there.
Result<void> make_private_folder(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return fail("cannot create " + path + ": " + g_strerror(errno));
    // g_mkdir_with_parents applies its mode only to folders it creates and accepts an existing one
    // as it is, so the mode of the last folder is set separately.
    if (chmod(path.c_str(), 0700) != 0) return fail("cannot restrict " + path + ": " + g_strerror(errno));
    return {};
}

// Returns a reference the caller must release, or null when the data is empty or does not decode
// as PNG.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf and drops it when released below, so the result needs a
        // reference of its own.
        if (pixbuf) g_object_ref(pixbuf);
    }
    if (loader) g_object_unref(loader);
    return pixbuf;
}

// Carries a std::function through GLib's untyped data pointer. The source owns it from
// post_to_main until GLib calls delete_posted.
struct Posted {
    std::function<void()> work;
};

// Removing the source makes the work run once; GLib then calls delete_posted to free it.
gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

// As the source's destroy function it also frees work whose source is removed before it ran.
void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Callable from any thread, and work posted from the main thread waits for the loop too rather
// than running in place. The default priority is higher than an idle source normally has, so
// redraws do not hold the work back; items of this one priority run in the order they were posted.
void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, delete_posted);
}

}  // namespace

// One window and its web view.
struct ViewEntry {
    // Signal handlers get the entry's address as their data, so an entry must stay where it is in
    // memory; that is why the runtime keeps entries behind unique_ptr and not directly in the
    // vector.
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // This is the reference made in create_window; on_window_destroyed gives it back.
    WebKitUserContentManager* content = nullptr;
    bool handed_to_automation = false;
};

// Holds all state of the running application. It must be owned by a shared_ptr, since posted work
// takes weak references through shared_from_this. Only loop_ended_ is atomic: the windows and the
// exit state have no lock and belong to the main thread, which other threads reach through
// run_on_main.
class GtkRuntime : public AppBackend, public std::enable_shared_from_this<GtkRuntime> {
public:
    GtkRuntime(Context context, std::vector<std::unique_ptr<Plugin>> plugins, std::shared_ptr<webview::EventRegistry> events,
               InvokeHandler handler, SetupHook setup)
        : context_(std::move(context)),
          plugins_(std::move(plugins)),
          events_(std::move(events)),
          handler_(std::move(handler)),
          setup_(std::move(setup)),
          main_thread_(std::this_thread::get_id()) {}

    ~GtkRuntime() override {
        if (web_context_) g_object_unref(web_context_);
    }

    // --- AppBackend ---------------------------------------------------------

    Result<void> emit_to_ui(const std::string& event, const Json& payload) override {
        // Once the loop has ended nothing would run the posted work, so the caller gets an error.
        // Success means the event is queued, not that a page has received it.
        if (loop_ended_) return fail("the event loop has ended");
        std::weak_ptr<GtkRuntime> weak = shared_from_this();
        // The event and payload are copied, as the caller's references may be gone when the loop
        // gets here. The weak pointer keeps a queued event from prolonging the runtime's life.
        run_on_main([weak, event, payload] {
            if (auto self = weak.lock()) self->deliver_event(event, payload);
        });
        return {};
    }

    void run_on_main(std::function<void()> work) override { post_to_main(std::move(work)); }

    std::shared_ptr<Window> window(std::string_view label) override;

    void request_exit(int code) override {
        // The exit is posted even when asked for on the main thread, so the caller returns before
        // the exit handlers run.
        std::weak_ptr<GtkRuntime> weak = shared_from_this();
        run_on_main([weak, code] {
            if (auto self = weak.lock()) self->exit_requested(code);
        });
    }

    // --- building -----------------------------------------------------------

    Result<void> initialise(std::vector<std::string> argv) {
        // The App must exist before the plugins are initialised, because each receives it in its
        // PluginContext.
        app_.emplace(context_.info, shared_from_this());
        std::vector<Plugin*> routed;
        // The router gets plain pointers in the order of plugins_, which keeps ownership; the
        // plugins must therefore live as long as the router does.
        for (auto& plugin : plugins_) routed.push_back(plugin.get());
        router_ = std::make_unique<webview::IpcRouter>(context_, routed, handler_);

        // Plugins first, in the builder's order: a plugin may end the process
        // (a second start) before any window or web process exists.
        for (auto& plugin : plugins_) {
            // A plugin with no entry in the context's configuration gets a default Json value.
            const Json config = context_.plugins.value(plugin->name(), Json());
            if (auto done = plugin->initialize(PluginContext{*app_, config, argv}); !done) {
                return fail("plugin " + plugin->name() + " failed to initialise: " + done.error());
            }
        }
        return create_web_context();
    }

    const App& app() const { return *app_; }

    // --- running ------------------------------------------------------------

    int run(RunEventHandler on_run_event) {
        // Stored before the loop starts, so that the Ready notification already reaches the
        // handler.
        on_run_event_ = std::move(on_run_event);
        g_unix_signal_add(SIGTERM, on_signal, this);
        g_unix_signal_add(SIGINT, on_signal, this);
        // Windows and setup run as the loop's own work, not before it. The signal sources are
        // already in place, so an early SIGTERM takes the deferred path in exit_requested.
        post_to_main([self = shared_from_this()] { self->ready(); });
        // Blocks until exit_requested calls gtk_main_quit. Exit is notified after that, so
        // handlers see it last and with the final code.
        gtk_main();
        notify({RunEventKind::Exit, exit_code_, {}});
        return exit_code_;
    }

    bool has_window(std::string_view label) const {
        return std::any_of(views_.begin(), views_.end(), [&](const auto& entry) { return entry->label == label; });
    }
    // The pointer is valid only until the window is destroyed: look it up again for each use and
    // do not store it. An unknown label gives null.
    ViewEntry* entry_of(std::string_view label) const {
        const auto found =
            std::find_if(views_.begin(), views_.end(), [&](const auto& entry) { return entry->label == label; });
        return found == views_.end() ? nullptr : found->get();
    }

private:
    Result<void> create_web_context() {
        const char* inspector = g_getenv("WEBKIT_INSPECTOR_SERVER");
        // Automation needs both the variable set to exactly "1" and a non-empty inspector address;
        // one without the other leaves it off.
        automation_ = g_strcmp0(g_getenv(automation_variable), "1") == 0 && inspector && *inspector;
        // WebKit opens a remote inspector at the address in this variable, so outside automation
        // it is removed before the web context is created.
        if (!automation_) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

        const std::string folder_name = context_.info.identifier;
        gchar* data = g_build_filename(g_get_user_data_dir(), folder_name.c_str(), "webview", nullptr);
        gchar* cache = g_build_filename(g_get_user_cache_dir(), folder_name.c_str(), "webview", nullptr);
        // Copied into strings so that the GLib buffers can be freed at once; the early return in
        // the loop below then has nothing to release.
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
        // The web context holds its own reference to the manager.
        g_object_unref(manager);

        const std::string& scheme = context_.local_scheme;
        // The runtime is passed as a plain pointer with no destroy function, so it must outlive
        // the requests of this web context.
        webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
        // The scheme is registered once for the whole web context, so a single window with
        // use_https_scheme makes it secure for all windows.
        const bool secure = std::any_of(context_.windows.begin(), context_.windows.end(),
                                        [](const WindowConfig& w) { return w.use_https_scheme; });
        if (secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        // Not registered as a "local" scheme: WebKit then treats its pages like
        // sandboxed documents, and the page's router could not use history.replaceState.

        if (GdkPixbuf* icon = pixbuf_from_png(context_.window_icon_png)) {
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }

        // Must come before the windows are made: create_window reads automation_ to mark each
        // view, and a driver's session asks for those views.
        if (automation_) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
            log::info(log_target, "automation mode is on");
        }
        return {};
    }

    // Windows come first so that the setup hook can already find them by label. Ready is notified
    // only after both have succeeded, and an exit asked for earlier is carried out last, so
    // handlers see Ready before ExitRequested.
    void ready() {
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

    // Called from inside a loop callback, where no caller could take an error Result. The process
    // ends with status 101 and no Exit event is notified.
    [[noreturn]] static void fatal(const std::string& what, const std::string& error) {
        std::fprintf(stderr, "error while running %s: %s\n", what.c_str(), error.c_str());
        std::exit(101);
    }

    void notify(const RunEvent& event) {
        if (on_run_event_) on_run_event_(*app_, event);
    }

    void exit_requested(int code) {
        // A signal may arrive before the loop has run `ready`: the exit handlers
        // expect what setup registers, so that exit waits until setup has returned.
        if (!ready_) {
            // The first early request wins here too: a SIGTERM before ready stores 0, a request
            // with code 3 that follows is dropped, and ready then exits with 0.
            if (!deferred_exit_code_) deferred_exit_code_ = code;
            return;
        }
        if (exiting_) return;  // one exit, whatever asked for it first
        // Set before the handlers are told, since a handler that destroys the last window leads
        // back here through on_window_destroyed.
        exiting_ = true;
        exit_code_ = code;
        notify({RunEventKind::ExitRequested, code, {}});
        // Set after the handlers have run; from here on emit_to_ui refuses events instead of
        // queueing them for a loop that is stopping.
        loop_ended_ = true;
        gtk_main_quit();
    }

    Result<void> create_window(const WindowConfig& config) {
        // Labels must be unique because entry_of, the event registry and the window handles
        // address a window by its label alone.
        if (has_window(config.label)) return fail("a window labelled " + config.label + " already exists");
        auto entry = std::make_unique<ViewEntry>();
        entry->label = config.label;
        entry->content = webkit_user_content_manager_new();
        // Scripts and the message handler are added before the view exists, so the first page
        // loaded already has them.
        add_page_scripts(entry->content, config.label);
        webkit_user_content_manager_register_script_message_handler_with_reply(entry->content,
                                                                              webview::message_handler_name, nullptr);
        // The part after "::" is the signal's detail, which limits the callback to messages sent
        // to this one handler name.
        const std::string signal = std::string("script-message-with-reply-received::") + webview::message_handler_name;
        g_signal_connect(entry->content, signal.c_str(), G_CALLBACK(on_script_message), entry.get());

        // These properties can be set only while the object is being constructed, hence
        // g_object_new. A view offered to a driver's session must carry the automation mark.
        entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                                   entry->content, "is-controlled-by-automation", automation_, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
        webkit_settings_set_enable_developer_extras(settings, automation_);
        // The page's console joins the log only when asked for (it may be chatty).
        webkit_settings_set_enable_write_console_messages_to_stdout(
            settings, log::enabled(log::Level::Debug, "webview::console"));
        g_signal_connect(entry->view, "close", G_CALLBACK(on_view_close), entry.get());
        g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
        g_signal_connect(entry->view, "load-failed", G_CALLBACK(on_load_failed), entry.get());
        g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());

        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        entry->window = GTK_WIDGET(window);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        GdkGeometry limits{};
        int hints = 0;
        // A limit given for one side leaves the other practically open: min_width 400 alone gives
        // a minimum of 400 by 1, and max_width 800 alone a maximum of 800 by 32767.
        if (config.min_width || config.min_height) {
            limits.min_width = config.min_width.value_or(1);
            limits.min_height = config.min_height.value_or(1);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            limits.max_width = config.max_width.value_or(G_MAXINT16);
            limits.max_height = config.max_height.value_or(G_MAXINT16);
            hints |= GDK_HINT_MAX_SIZE;
        }
        // Both limits go in one call, as the hints say which fields of the geometry count. With
        // none configured, GTK's own limits stay.
        if (hints) gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_decorated(window, config.decorations);
        gtk_window_set_keep_above(window, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
        gtk_window_set_accept_focus(window, config.focus);
        if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        if (config.maximized) gtk_window_maximize(window);
        if (config.fullscreen) gtk_window_fullscreen(window);
        // The window takes over the view's floating reference, so destroying the window also lets
        // go of the view.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), entry.get());

        const std::string start = webview::window_start_url(context_.local_origin(), config.url);
        webkit_web_view_load_uri(entry->view, start.c_str());
        // Showing a window does not show its children, so the view is shown even in a hidden
        // window; a later show on the handle then brings up the page as well.
        gtk_widget_show(GTK_WIDGET(entry->view));
        if (config.visible) gtk_widget_show(GTK_WIDGET(window));
        if (config.visible && config.focus) gtk_window_present(window);
        // From here on runtime_of recognises the entry; callbacks that arrive earlier are ignored.
        // Moving the unique_ptr leaves the entry's address, already given to the signals,
        // unchanged.
        views_.push_back(std::move(entry));
        return {};
    }

    void add_page_scripts(WebKitUserContentManager* content, const std::string& label) {
        // Only pages of the local origin get the bootstrap and the plugins'
        // scripts; the host also checks the origin of every call.
        // (A development build's pages come from its dev server; there the
        // scripts go to every page and the origin check of each call decides.)
        const std::string local_pages = context_.local_scheme + "://*/*";
        // WebKit expects the list to end with a null pointer, while a null list means every page.
        const gchar* local_only[] = {local_pages.c_str(), nullptr};
        const gchar* const* allow_list = context_.development ? nullptr : local_only;
        // The bootstrap is first in the list, so it is added ahead of the plugins' scripts, which
        // follow in plugin order.
        std::vector<std::string> scripts{webview::bootstrap_script(label, os_platform_name())};
        for (const auto& plugin : plugins_) {
            if (auto script = plugin->page_script(); !script.empty()) scripts.push_back(std::move(script));
        }
        for (const auto& source : scripts) {
            // Scripts run at document start, before the page's own, and in the top frame only:
            // embedded frames do not get them.
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
    }

    // Runs on the main thread, by way of emit_to_ui. A listener whose window is gone is skipped,
    // and no callback is passed, so an error in the page's handler is not reported here.
    void deliver_event(const std::string& event, const Json& payload) {
        for (const auto& listener : events_->listeners_of(event)) {
            ViewEntry* entry = entry_of(listener.view_label);
            if (!entry) continue;
            const std::string script = webview::delivery_script(listener.handler, event, listener.id, payload);
            webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        }
    }

    // --- GTK and WebKit callbacks (main thread) --------------------------------

    static gboolean on_signal(gpointer data) {
        // GLib calls this from the main loop, not in the signal's own context, so ordinary code
        // may run here. The source stays installed: a second signal lands here again and changes
        // nothing, instead of killing the process halfway through its exit.
        static_cast<GtkRuntime*>(data)->exit_requested(0);
        return G_SOURCE_CONTINUE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkRuntime*>(data);
        // Unescaping turns "/a%20b.js" into "/a b.js" and returns null for a broken escape such as
        // "%zz", which is then answered as a malformed path.
        gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
        auto file = path ? webview::serve(self->context_.assets, path) : Result<webview::ServedFile>(fail("malformed path"));
        g_free(path);
        if (!file) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const gsize size = file->body.size();
        // g_bytes_new copies the body, because WebKit may read the stream after this function has
        // returned and `file` is gone.
        GBytes* bytes = g_bytes_new(file->body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", self->context_.content_security_policy.c_str());
        // WebKit applies CORS to a custom scheme even within its own origin, and
        // module scripts load in CORS mode: allow our own origin, and only it.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", self->context_.local_origin().c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The request keeps its own reference to the response.
        g_object_unref(response);
    }

    // The reply of one call; answered at most once, from any thread.
    struct PendingReply {
        std::thread::id main_thread;
        WebKitScriptMessageReply* reply = nullptr;
        JSCContext* js = nullptr;

        void answer(const std::string& text) {
            // A null reply means this call has been answered already, so a second answer does
            // nothing.
            if (!reply) return;
            JSCValue* value = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            release();
        }
        void release() {
            if (reply) webkit_script_message_reply_unref(reply);
            if (js) g_object_unref(js);
            // Cleared so that later calls to answer return at once and the destructor has nothing
            // left to post.
            reply = nullptr;
            js = nullptr;
        }
        ~PendingReply() {
            // An unanswered call still lets go of the page's promise, on the main thread.
            if (reply) {
                // The last copy of a responder may be dropped on any thread, and this object
                // cannot outlive its destructor, so the two references move to a new object that
                // the main thread answers and deletes. Answering clears its reply, so that delete
                // posts nothing more.
                auto* leftover = new PendingReply{main_thread, reply, js};
                reply = nullptr;
                js = nullptr;
                post_to_main([leftover] {
                    leftover->answer(webview::reply_text(false, Json("the call ended without an answer")));
                    delete leftover;
                });
            }
        }
    };

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        GtkRuntime* self = runtime_of(entry);
        // FALSE says the message was not handled; this is the case for a view whose window is
        // already gone.
        if (!self) return FALSE;
        auto pending = std::make_shared<PendingReply>();
        pending->main_thread = self->main_thread_;
        // The reply and its script context are valid only during the signal, while an answer may
        // come much later, so both are kept by reference.
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

        // Each copy of the responder shares one PendingReply; when the last copy goes without a
        // call, its destructor answers with an error. Text for another thread's answer is built
        // there, and only the WebKit calls are posted.
        Request::Responder responder = [pending](bool ok, const Json& answer) {
            std::string text = webview::reply_text(ok, answer);
            if (std::this_thread::get_id() == pending->main_thread) return pending->answer(text);
            post_to_main([pending, text = std::move(text)] { pending->answer(text); });
        };
        if (!jsc_value_is_string(value)) {
            responder(false, Json("malformed IPC message: expected JSON text"));
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        const std::string message = text ? text : "";
        g_free(text);
        // The origin is taken from the view's current address, not from the message. An address
        // that does not parse gives an empty origin.
        const std::string origin = origin_of(webkit_web_view_get_uri(entry->view));
        self->router_->handle(self->app(), entry->label, origin, message, std::move(responder));
        return TRUE;
    }

    static gboolean on_view_close(WebKitWebView*, gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        // Destroying the window runs on_window_destroyed, which frees the entry, so `entry` must
        // not be used after this call.
        if (runtime_of(entry)) gtk_widget_destroy(entry->window);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        // At commit the new document replaces the old one and the old page's handlers are gone, so
        // its listeners are dropped. Doing this when the load starts would silence a page that
        // stays if the load fails.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        if (GtkRuntime* self = runtime_of(entry)) self->events_->forget_view(entry->label);
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        if (!runtime_of(entry)) return FALSE;
        log::warn(log_target, "page failed to load",
                  {{"window", entry->label}, {"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
        // FALSE leaves the failure to WebKit, which shows its own error page.
        return FALSE;
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        if (!runtime_of(entry)) return;
        log::error(log_target, "web process ended", {{"window", entry->label}, {"reason", std::to_string(reason)}});
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* entry = static_cast<ViewEntry*>(data);
        GtkRuntime* self = runtime_of(entry);
        if (!self) return;
        // Copied because the erase below frees the entry, yet the label is still needed for the
        // notification.
        const std::string label = entry->label;
        self->events_->forget_view(label);
        g_object_unref(entry->content);
        // Frees the entry. Later callbacks that still carry its address are turned away by
        // runtime_of.
        std::erase_if(self->views_, [&](const auto& other) { return other.get() == entry; });
        self->notify({RunEventKind::WindowDestroyed, 0, label});
        // WindowDestroyed is notified first, so handlers hear of the last window before the
        // ExitRequested it causes.
        if (self->views_.empty()) self->exit_requested(0);
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<GtkRuntime*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->context_.info.name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        // Parts that do not parse keep their 0: "1.4.2" gives 1, 4, 2, while "2.1-beta" stops at
        // the dash and gives 2, 1, 0.
        std::sscanf(self->context_.info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, major, minor, micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
        g_signal_connect(session, "will-close", G_CALLBACK(on_automation_closing), self);
    }

    // The driver's session takes the windows made at start, one per request.
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkRuntime*>(data);
        // Views are handed out in the order their windows were made. The mark is not taken back,
        // so a view is given once; when none is left the request gets null.
        for (const auto& entry : self->views_) {
            if (entry->handed_to_automation) continue;
            entry->handed_to_automation = true;
            return entry->view;
        }
        return nullptr;
    }

    static void on_automation_closing(WebKitAutomationSession*, gpointer data) {
        static_cast<GtkRuntime*>(data)->exit_requested(0);
    }

    // Callbacks may arrive for a view whose window is on its way out.
    static GtkRuntime* runtime_of(ViewEntry* entry) { return current_ && current_->owns(entry) ? current_ : nullptr; }
    // Compares addresses without reading through `entry`, so it can be asked about an entry that
    // has been freed.
    bool owns(const ViewEntry* entry) const {
        return std::any_of(views_.begin(), views_.end(), [&](const auto& other) { return other.get() == entry; });
    }

public:
    // Lets callbacks that receive only a ViewEntry find the runtime, and lets build refuse a
    // second application. It does not own the runtime.
    static inline GtkRuntime* current_ = nullptr;

private:
    Context context_;
    // Declared before router_, which holds plain pointers to these plugins: members are destroyed
    // in reverse order, so the router goes first.
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<webview::EventRegistry> events_;
    InvokeHandler handler_;
    SetupHook setup_;
    // The thread that built the runtime, taken to be the one running the loop: replies made on it
    // are sent directly, others are posted.
    std::thread::id main_thread_;
    std::optional<App> app_;
    std::unique_ptr<webview::IpcRouter> router_;
    WebKitWebContext* web_context_ = nullptr;
    bool automation_ = false;
    std::vector<std::unique_ptr<ViewEntry>> views_;
    RunEventHandler on_run_event_;
    bool ready_ = false;
    // Set only while ready_ is false.
    std::optional<int> deferred_exit_code_;
    bool exiting_ = false;
    std::atomic<bool> loop_ended_{false};  // read by emit_to_ui on any thread
    int exit_code_ = 0;
};

namespace {

// Stores a label and a weak reference, not a window pointer, so it may outlive both the window and
// the runtime; each call looks the window up again and fails once it is gone. The calls reach GTK
// directly and so belong on the main thread.
class GtkWindowHandle : public Window {
public:
    GtkWindowHandle(std::weak_ptr<GtkRuntime> runtime, std::string label)
        : runtime_(std::move(runtime)), label_(std::move(label)) {}

    std::string label() const override { return label_; }

    // Focus only: window managers treat a focus request as "activate" and would
    // restore a minimised window or map a hidden one, so such a window is left
    // as it is and the request is refused.
    Result<void> set_focus() override {
        auto runtime = runtime_.lock();
        ViewEntry* entry = runtime ? runtime->entry_of(label_) : nullptr;
        if (!entry) return fail("window " + label_ + " no longer exists");
        GtkWidget* widget = entry->window;
        // Null until the window is first realised, as with one that was never shown; its state
        // could not be read then.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gtk_widget_get_visible(widget) || !gdk) return fail("window " + label_ + " is hidden");
        if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return fail("window " + label_ + " is minimised");
        gtk_widget_grab_focus(widget);
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
        return {};
    }
    Result<void> unminimize() override { return with_window([](GtkWindow* window) { gtk_window_deiconify(window); }); }
    Result<void> show() override { return with_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); }); }
    // Asks for closing as the window's close button would, so success means requested, not that
    // the window is gone.
    Result<void> close() override { return with_window([](GtkWindow* window) { gtk_window_close(window); }); }

private:
    // The locked shared_ptr keeps the runtime alive while the action runs, even if the action
    // leads to the window's destruction.
    template <class Action>
    Result<void> with_window(Action action) {
        auto runtime = runtime_.lock();
        ViewEntry* entry = runtime ? runtime->entry_of(label_) : nullptr;
        if (!entry) return fail("window " + label_ + " no longer exists");
        action(GTK_WINDOW(entry->window));
        return {};
    }

    std::weak_ptr<GtkRuntime> runtime_;
    std::string label_;
};

}  // namespace

// The handle gets its own copy of the label, since the caller's view may not last.
std::shared_ptr<Window> GtkRuntime::window(std::string_view label) {
    if (!has_window(label)) return nullptr;
    return std::make_shared<GtkWindowHandle>(weak_from_this(), std::string(label));
}

class Application::Runtime {
public:
    explicit Runtime(std::shared_ptr<GtkRuntime> gtk) : gtk(std::move(gtk)) {}
    std::shared_ptr<GtkRuntime> gtk;
};

Application::Application(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
// The moves and the destructor are defaulted here, after Runtime is defined, because unique_ptr
// needs the complete type to delete it.
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

// Relies on build returning an Application only after initialise has filled the App.
App Application::handle() const { return runtime_->gtk->app(); }

int Application::run(RunEventHandler on_run_event) { return runtime_->gtk->run(std::move(on_run_event)); }

Builder::Builder() = default;

// The order of these calls is the order in which plugins are initialised and their page scripts
// added.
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

// An empty list counts as not given: build then reads the process's own command line.
Builder& Builder::arguments(std::vector<std::string> argv) {
    argv_ = std::move(argv);
    return *this;
}

// Uses the builder up: plugins and hooks are moved into the runtime, so a further attempt after a
// failure needs a newly filled builder.
Result<Application> Builder::build(Context context) {
    if (GtkRuntime::current_) return fail("an application was already built in this process");
    // Unlike gtk_init, this returns FALSE when no display can be opened instead of ending the
    // process, so the caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");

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
        // The failed runtime is freed on return, so the pointer to it is cleared first; this also
        // lets a later build go ahead.
        GtkRuntime::current_ = nullptr;
        return fail(ready.error());
    }
    return Application(std::make_unique<Application::Runtime>(std::move(runtime)));
}

}  // namespace platform
