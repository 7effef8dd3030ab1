// Windows and their web views: creating them from the configuration, the
// scripts each page gets, their signals, and the window handle.
#include <span>

#include "platform/core/log.hpp"
#include "platform/core/memory.hpp"
#include "platform/webview/plugins.hpp"
#include "policy.hpp"
#include "rendering.hpp"
#include "runtime_gtk.hpp"

namespace platform {
namespace {

// How long after a page has loaded the heap is trimmed (see release_memory_once_loaded).
constexpr guint load_settle_seconds = 5;

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    if (loader) g_object_unref(loader);
    return pixbuf;
}

// The limits are the page's, as the window's width and height are. The
// smallest size is asked for by the web view itself: GTK then adds whatever
// it draws around it. A window's own geometry hints would count the
// decorations GTK draws on Wayland (title bar, shadow) into the limit, and
// the page could shrink below it by their size.
void apply_size_limits(GtkWindow* window, WebKitWebView* view, const WindowConfig& config) {
    if (config.min_width || config.min_height) {
        gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width.value_or(-1), config.min_height.value_or(-1));
    }
    if (config.max_width || config.max_height) {
        GdkGeometry limits{};
        limits.max_width = config.max_width.value_or(G_MAXINT16);
        limits.max_height = config.max_height.value_or(G_MAXINT16);
        gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MAX_SIZE);
    }
}

class GtkWindowHandle : public Window {
public:
    GtkWindowHandle(std::weak_ptr<GtkRuntime> runtime, std::string label)
        : runtime_(std::move(runtime)), label_(std::move(label)) {}

    std::string label() const override { return label_; }

    // Focus only: window managers treat a focus request as "activate" and would
    // restore a minimised window or map a hidden one, so such a window is left
    // as it is and the request is refused. On Wayland no protocol tells a
    // window that it is minimised: there the request always goes to the
    // compositor, which knows, and decides (it may bring the window back).
    Result<void> set_focus() override {
        auto widget = focusable_widget();
        if (!widget) return fail(widget.error());
        gtk_widget_grab_focus(*widget);
        gdk_window_focus(gtk_widget_get_window(*widget), GDK_CURRENT_TIME);
        return {};
    }
    // The token becomes the window's startup id, which the focus request then
    // carries: on Wayland as the xdg-activation token, on X11 as the launch's
    // startup id and user time. Present does no more than focus here, since a
    // hidden or minimised window is refused first.
    Result<void> set_focus_with_activation_token(std::string_view token) override {
        auto widget = focusable_widget();
        if (!widget) return fail(widget.error());
        gtk_widget_grab_focus(*widget);
        gtk_window_set_startup_id(GTK_WINDOW(*widget), std::string(token).c_str());
        gtk_window_present(GTK_WINDOW(*widget));
        return {};
    }
    Result<void> unminimize() override {
        return with_window([](GtkWindow* window) { gtk_window_deiconify(window); });
    }
    Result<void> show() override {
        return with_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
    }
    Result<void> close() override {
        return with_window([](GtkWindow* window) { gtk_window_close(window); });
    }

private:
    // The window, when it exists and is shown and not minimised.
    Result<GtkWidget*> focusable_widget() {
        auto runtime = runtime_.lock();
        ViewEntry* entry = runtime ? runtime->entry_of(label_) : nullptr;
        if (!entry) return fail("window " + label_ + " no longer exists");
        GtkWidget* widget = entry->window;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gtk_widget_get_visible(widget) || !gdk) return fail("window " + label_ + " is hidden");
        if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) return fail("window " + label_ + " is minimised");
        return widget;
    }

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

std::shared_ptr<Window> GtkRuntime::window(std::string_view label) {
    if (!has_window(label)) return nullptr;
    return std::make_shared<GtkWindowHandle>(weak_from_this(), std::string(label));
}

void GtkRuntime::set_default_window_icon() {
    if (GdkPixbuf* icon = pixbuf_from_png(context_.window_icon_png)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

Result<void> GtkRuntime::create_window(const WindowConfig& config) {
    if (has_window(config.label)) return fail("a window labelled " + config.label + " already exists");
    auto entry = std::make_unique<ViewEntry>();
    entry->label = config.label;
    entry->content = webkit_user_content_manager_new();
    add_page_scripts(entry->content, config.label);
    listen_for_calls(*entry);

    entry->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                     entry->content, "is-controlled-by-automation", automation_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    webkit_settings_set_enable_developer_extras(settings, automation_);
    apply_rendering_policy(settings);
    // The page's console joins the log only when asked for (it may be chatty).
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                log::enabled(log::Level::Debug, "webview::console"));
    g_signal_connect(entry->view, "close", G_CALLBACK(on_view_close), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(entry->view, "load-failed", G_CALLBACK(on_load_failed), entry.get());
    g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
    apply_page_policy(*entry);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    entry->window = GTK_WIDGET(window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    apply_size_limits(window, entry->view, config);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focus);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), entry.get());
    if (views_.empty())
        entry->caret_blink_timeout = std::make_unique<CaretBlinkTimeoutWatch>(GTK_WIDGET(window), entry->view);

    const std::string start = webview::window_start_url(context_.local_origin(), config.url);
    webkit_web_view_load_uri(entry->view, start.c_str());
    gtk_widget_show(GTK_WIDGET(entry->view));
    if (config.visible) gtk_widget_show(GTK_WIDGET(window));
    if (config.visible && config.focus) gtk_window_present(window);
    views_.push_back(std::move(entry));
    return {};
}

void GtkRuntime::add_page_scripts(WebKitUserContentManager* content, const std::string& label) {
    // Only pages of the local origin get the bootstrap and the plugins'
    // scripts; the host also checks the origin of every call.
    // (A development build's pages come from its dev server; there the
    // scripts go to every page and the origin check of each call decides.)
    const std::string local_pages = context_.local_scheme + "://*/*";
    const gchar* local_only[] = {local_pages.c_str(), nullptr};
    const gchar* const* allow_list = context_.development ? nullptr : local_only;
    std::vector<std::string> scripts{webview::bootstrap_script(context_.ipc_global, label, os_platform_name())};
    for (const auto& plugin : plugins_) {
        if (auto script = plugin->page_script(context_.ipc_global); !script.empty())
            scripts.push_back(std::move(script));
    }
    for (const auto& source : scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
}

gboolean GtkRuntime::on_view_close(WebKitWebView*, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    if (runtime_of(entry)) gtk_widget_destroy(entry->window);
    return TRUE;
}

void GtkRuntime::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    GtkRuntime* self = runtime_of(entry);
    if (!self) return;
    if (event == WEBKIT_LOAD_COMMITTED) self->events_->forget_view(entry->label);
    if (event == WEBKIT_LOAD_FINISHED) self->release_memory_once_loaded();
}

// Loading a page and its first moments (the page's boot, its first calls)
// leave the heap with megabytes freed that the allocator would keep for good
// in a window that then sits at rest; once the load has settled they go back.
// A further load before then moves the moment later.
void GtkRuntime::release_memory_once_loaded() {
    if (load_settled_timer_) g_source_remove(load_settled_timer_);
    load_settled_timer_ = g_timeout_add_seconds(load_settle_seconds, on_load_settled, this);
}

gboolean GtkRuntime::on_load_settled(gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    self->load_settled_timer_ = 0;
    release_free_memory();
    log::debug(log_target, "free memory released after the page load");
    return G_SOURCE_REMOVE;
}

gboolean GtkRuntime::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    if (!runtime_of(entry)) return FALSE;
    log::warn(log_target, "page failed to load",
              {{"window", entry->label}, {"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
    return FALSE;
}

void GtkRuntime::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    if (!runtime_of(entry)) return;
    log::error(log_target, "web process ended", {{"window", entry->label}, {"reason", std::to_string(reason)}});
}

void GtkRuntime::on_window_destroyed(GtkWidget*, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    GtkRuntime* self = runtime_of(entry);
    if (!self) return;
    const std::string label = entry->label;
    self->events_->forget_view(label);
    g_object_unref(entry->content);
    std::erase_if(self->views_, [&](const auto& other) { return other.get() == entry; });
    self->notify({RunEventKind::WindowDestroyed, 0, label});
    if (self->views_.empty()) self->exit_requested(0);
}

}  // namespace platform
