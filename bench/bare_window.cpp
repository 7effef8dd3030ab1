// A bare WebKitGTK window of our own: the same embedded files through a custom
// scheme and one script message handler, without the framework's builder,
// plugins, grant or logging. The start-up benchmark compares the program with it.
// Prints "first host call" with the milliseconds since start when the page's
// first call arrives, then keeps running until killed. With BENCH_ROUND_TRIPS
// set it also times calls from the page, as the benchmark does the program's.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/webview/context.hpp"
#include "rendering.hpp"

namespace corvane {
const platform::EmbeddedBundle& embedded_bundle();
}

namespace {

const auto started = std::chrono::steady_clock::now();
bool first_call_seen = false;

const platform::EmbeddedAsset* find(std::string_view key) {
    for (const auto& asset : corvane::embedded_bundle().assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const platform::EmbeddedAsset* asset = find(webkit_uri_scheme_request_get_path(request));
    if (!asset) asset = find("/index.html");
    std::string body(asset->original_size, '\0');
    size_t size = body.size();
    BrotliDecoderDecompress(asset->compressed_size, asset->compressed, &size, reinterpret_cast<uint8_t*>(body.data()));
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                     std::string(asset->mime).c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
    gchar* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    if (message.starts_with("round trips ")) {
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
    }
    if (!first_call_seen) {
        first_call_seen = true;
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        std::printf("first host call %.1f\n", elapsed.count());
        std::fflush(stdout);
        // BENCH_ROUND_TRIPS holds a function that times calls and answers figures:
        // run once the page can call, it posts them back to be printed.
        if (const char* timing = g_getenv("BENCH_ROUND_TRIPS")) {
            const std::string script = std::string("(") + timing +
                                       ")().then((r) => window.webkit.messageHandlers.bench.postMessage("
                                       "`round trips ${JSON.stringify(r)}`));";
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":true})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "corvane", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "corvane");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The same page-side surface as the program offers, on a plain handler.
    const char* bootstrap = R"js(window.__CORVANE_IPC__ = Object.freeze({
  label: "main", platform: "linux",
  invoke(cmd, args) {
    return window.webkit.messageHandlers.bench.postMessage(JSON.stringify({cmd, args: args ?? {}}))
      .then((text) => { const r = JSON.parse(text); if (r.ok) return r.value; throw r.error; });
  },
  setReceiver() {}, deliver() {},
});)js";
    WebKitUserScript* script = webkit_user_script_new(bootstrap, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), view);
    // Painted as the program paints, so that the comparison is of our code alone.
    // The engine's renderer stays its default: where rendering is software only
    // the program switches the GPU buffer renderer off at start-up (run with
    // WEBKIT_DISABLE_DMABUF_RENDERER=1 to compare without that difference).
    platform::apply_rendering_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 700);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Another page's address as the argument loads that page instead (the sweep bench's pages).
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "corvane://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
