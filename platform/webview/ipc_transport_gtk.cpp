// Calls from the pages: the script message handler with reply, and the reply
// that answers each call exactly once, from whichever thread its body ends on.
#include "runtime_gtk.hpp"

namespace platform {

std::string page_origin(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed)) origin += host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
    g_uri_unref(parsed);
    return origin;
}

namespace {

// The reply of one call; answered at most once, from any thread.
struct PendingReply {
    std::thread::id main_thread;
    // This and the context are counted references owned here; a null reply marks the call as
    // answered.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;

    // Must run on the main thread. Releasing afterwards clears the reply, which turns a second
    // answer into a no-op.
    void answer(const std::string& text) {
        if (!reply) return;
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        release();
    }
    void release() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (js) g_object_unref(js);
        reply = nullptr;
        js = nullptr;
    }
    ~PendingReply() {
        // An unanswered call still lets go of the page's promise, on the main thread.
        if (reply) {
            // The references move to a new object because this one is going away. Once that has
            // answered, its reply is null, so its own destructor posts nothing further.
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

}  // namespace

void GtkRuntime::listen_for_calls(ViewEntry& entry) {
    webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, webview::message_handler_name,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + webview::message_handler_name;
    // The entry's address is stored with the signal, so the entry must stay in place while the
    // handler is connected.
    g_signal_connect(entry.content, signal.c_str(), G_CALLBACK(on_script_message), &entry);
}

gboolean GtkRuntime::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
    auto* entry = static_cast<ViewEntry*>(data);
    GtkRuntime* self = runtime_of(entry);
    if (!self) return FALSE;
    auto pending = std::make_shared<PendingReply>();
    pending->main_thread = self->main_thread_;
    // The answer may come after this handler has returned, so the reply and the script context
    // each need a reference of their own.
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    // Copies of the responder share one pending reply; when the last copy goes without an answer,
    // the destructor above answers instead.
    Request::Responder responder = [pending](bool ok, const Json& answer) {
        std::string text = webview::reply_text(ok, answer);
        // Other threads only build the text and leave the script objects to the main loop.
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
    // The origin comes from the view's current address, not from anything the message says about
    // itself.
    const std::string origin = page_origin(webkit_web_view_get_uri(entry->view));
    self->router_->handle(self->app(), entry->label, origin, message, std::move(responder));
    return TRUE;
}

}  // namespace platform
