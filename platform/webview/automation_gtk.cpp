// Automation (WebDriver) mode: on only when the program's automation variable
// is "1" and WEBKIT_INSPECTOR_SERVER is set; the driver's session then takes
// the windows made at start, and ending the session ends the program.
#include <cstdio>

#include "platform/core/log.hpp"
#include "runtime_gtk.hpp"

namespace platform {

bool GtkRuntime::automation_requested() const {
    const char* inspector = g_getenv("WEBKIT_INSPECTOR_SERVER");
    return g_strcmp0(g_getenv(context_.automation_variable.c_str()), "1") == 0 && inspector && *inspector;
}

void GtkRuntime::allow_automation() {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    log::info(log_target, "automation mode is on");
}

void GtkRuntime::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.info.name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->context_.info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
    g_signal_connect(session, "will-close", G_CALLBACK(on_automation_closing), self);
}

// The driver's session takes the windows made at start, one per request.
WebKitWebView* GtkRuntime::on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    for (const auto& entry : self->views_) {
        if (entry->handed_to_automation) continue;
        entry->handed_to_automation = true;
        return entry->view;
    }
    return nullptr;
}

void GtkRuntime::on_automation_closing(WebKitAutomationSession*, gpointer data) {
    static_cast<GtkRuntime*>(data)->exit_requested(0);
}

}  // namespace platform
