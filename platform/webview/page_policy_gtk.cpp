// What a page may do beyond its own document: which permission requests are
// granted, and where its web view may navigate.
#include "platform/core/log.hpp"
#include "policy.hpp"
#include "runtime_gtk.hpp"

namespace platform {
namespace {

// The text goes to the log and to webview::permission_granted(), which compares it exactly, so
// rewording "microphone" here would stop microphone grants. The WEBKIT_IS_ checks are run-time
// type tests, and a request of none of these types becomes "other", which is denied.
const char* permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Screen capture arrives as the same request type as microphone and camera, so it is told
        // apart before the audio and video flags are read.
        if (webkit_user_media_permission_is_for_display_device(media)) return "screen";
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        // Audio and video asked for together give "microphone and camera", which does not equal
        // "microphone", so such a request is refused as a whole.
        return audio && !video ? "microphone" : video && !audio ? "camera" : "microphone and camera";
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "device list";
    return "other";
}

}  // namespace

void GtkRuntime::apply_page_policy(ViewEntry& entry) {
    // Media capture exists only for the microphone requests decided below;
    // nothing is captured until a page asks and is granted.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(entry.view), TRUE);
    // Both handlers receive the entry's address as their data, so the entry must stay at that
    // address for as long as the view can emit signals.
    g_signal_connect(entry.view, "permission-request", G_CALLBACK(on_permission_request), &entry);
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
}

gboolean GtkRuntime::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    GtkRuntime* self = runtime_of(entry);
    const std::string origin = page_origin(webkit_web_view_get_uri(view));
    const std::string kind = permission_kind(request);
    // An entry without a runtime gets a denial; the null test stands first because the local
    // origin is read through self.
    const bool granted = self && webview::permission_granted(kind, origin, self->context_.local_origin());
    if (granted) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    log::debug(log_target, granted ? "permission granted" : "permission denied",
               {{"kind", kind}, {"origin", origin}, {"window", entry->label}});
    // TRUE tells WebKit that the request has been answered, so its default handler does not run.
    return TRUE;
}

gboolean GtkRuntime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    GtkRuntime* self = runtime_of(entry);
    if (!self || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the web view's own handling

    // A new-window decision is of the navigation decision type too, so the cast fits both types
    // that get this far; a response decision has already left above.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A window.open() call made on a click is not a LINK_CLICKED navigation, but it carries a user
    // gesture and so counts as followed; one without a gesture does not.
    const bool followed_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && webkit_navigation_action_is_user_gesture(action));
    const auto verdict =
        webview::judge_navigation(target ? target : "", self->context_.local_origin(),
                                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, followed_link);
    // FALSE passes the decision on to WebKit's default handler, which goes ahead with the load.
    if (verdict == webview::Navigation::load) return FALSE;

    webkit_policy_decision_ignore(decision);
    const std::string target_origin = page_origin(target);  // never the whole address: it may carry a token
    if (verdict == webview::Navigation::refuse) {
        log::debug(log_target, "navigation refused", {{"window", entry->label}, {"to", target_origin}});
        return TRUE;
    }
    // A link the user followed goes where a "_blank" link goes: to the system,
    // through the shell's open rule, as the page itself would send it.
    const std::string call = Json{{"cmd", "plugin:shell|open"}, {"args", {{"path", target}}}}.dump();
    // Copied, as is the target's origin, so that the callback below holds its own text and no
    // pointer to the entry.
    const std::string label = entry->label;
    self->router_->handle(self->app(), label, self->context_.local_origin(), call,
                          [label, target_origin](bool ok, const Json& answer) {
                              log::debug(log_target, ok ? "link opened outside" : "link not opened",
                                         {{"window", label},
                                          {"to", target_origin},
                                          {"error", ok                   ? ""
                                                    : answer.is_string() ? answer.get<std::string>()
                                                                         : ""}});
                          });
    return TRUE;
}

}  // namespace platform
