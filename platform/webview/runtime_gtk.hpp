#pragma once
// The GTK 3 + WebKitGTK runtime behind the application handle. One class, its
// parts in files of their own:
//   runtime_gtk.cpp        the event loop, run events, events to the pages, building
//   window_gtk.cpp         windows and their web views, the window handle
//   ipc_transport_gtk.cpp  calls from the pages and their replies
//   scheme_gtk.cpp         the custom scheme that serves the embedded files
//   automation_gtk.cpp     automation (WebDriver) mode
//   page_policy_gtk.cpp    permission requests and navigations of the pages
// Everything here runs on the main thread unless a comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "caret_blink_timeout.hpp"
#include "ipc.hpp"
#include "platform/webview/webview.hpp"

namespace platform {

constexpr const char* log_target = "webview";

// Runs `work` on the main thread from the event loop (callable from any thread).
void post_to_main(std::function<void()> work);

// "app://localhost/profile?x" -> "app://localhost"; empty when unknown.
std::string page_origin(const char* uri);

// One window and its web view.
struct ViewEntry {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool handed_to_automation = false;
    // The caret's blink timeout; the first window's only, as the blink setting is the whole process's.
    std::unique_ptr<CaretBlinkTimeoutWatch> caret_blink_timeout;
};

class GtkRuntime : public AppBackend, public std::enable_shared_from_this<GtkRuntime> {
public:
    GtkRuntime(Context context, std::vector<std::unique_ptr<Plugin>> plugins,
               std::shared_ptr<webview::EventRegistry> events, InvokeHandler handler, SetupHook setup);
    ~GtkRuntime() override;

    // AppBackend (any thread)
    Result<void> emit_to_ui(const std::string& event, const Json& payload) override;
    void run_on_main(std::function<void()> work) override { post_to_main(std::move(work)); }
    std::shared_ptr<Window> window(std::string_view label) override;
    void request_exit(int code) override;

    // Initialises the plugins in order and prepares the web context.
    Result<void> initialise(std::vector<std::string> argv);
    const App& app() const { return *app_; }
    // Runs the event loop until exit; returns the exit code.
    int run(RunEventHandler on_run_event);

    bool has_window(std::string_view label) const;
    ViewEntry* entry_of(std::string_view label) const;

    // The one runtime of the process, once built.
    static inline GtkRuntime* current_ = nullptr;

private:
    // runtime_gtk.cpp
    Result<void> create_web_context();
    void ready();
    void notify(const RunEvent& event);
    void exit_requested(int code);
    void deliver_event(const std::string& event, const Json& payload);
    static gboolean on_signal(gpointer data);
    // Callbacks may arrive for a view whose window is on its way out.
    static GtkRuntime* runtime_of(ViewEntry* entry);
    bool owns(const ViewEntry* entry) const;

    // window_gtk.cpp
    Result<void> create_window(const WindowConfig& config);
    void add_page_scripts(WebKitUserContentManager* content, const std::string& label);
    void set_default_window_icon();
    static gboolean on_view_close(WebKitWebView*, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static void on_window_destroyed(GtkWidget*, gpointer data);
    void release_memory_once_loaded();
    static gboolean on_load_settled(gpointer data);

    // ipc_transport_gtk.cpp
    void listen_for_calls(ViewEntry& entry);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data);

    // scheme_gtk.cpp
    void register_local_scheme();
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

    // page_policy_gtk.cpp
    void apply_page_policy(ViewEntry& entry);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);

    // automation_gtk.cpp
    bool automation_requested() const;
    void allow_automation();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
    static void on_automation_closing(WebKitAutomationSession*, gpointer data);

    Context context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<webview::EventRegistry> events_;
    InvokeHandler handler_;
    SetupHook setup_;
    std::thread::id main_thread_;
    std::optional<App> app_;
    std::unique_ptr<webview::IpcRouter> router_;
    WebKitWebContext* web_context_ = nullptr;
    bool automation_ = false;
    std::vector<std::unique_ptr<ViewEntry>> views_;
    guint load_settled_timer_ = 0;
    RunEventHandler on_run_event_;
    bool ready_ = false;
    std::optional<int> deferred_exit_code_;
    bool exiting_ = false;
    std::atomic<bool> loop_ended_{false};  // read by emit_to_ui on any thread
    int exit_code_ = 0;
};

}  // namespace platform
