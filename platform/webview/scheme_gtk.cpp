// The custom scheme that serves the embedded files of the web user interface,
// each with the security policy header.
#include <algorithm>

#include "assets.hpp"
#include "runtime_gtk.hpp"

namespace platform {

void GtkRuntime::register_local_scheme() {
    const std::string& scheme = context_.local_scheme;
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const bool secure = std::any_of(context_.windows.begin(), context_.windows.end(),
                                    [](const WindowConfig& w) { return w.use_https_scheme; });
    if (secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Not registered as a "local" scheme: WebKit then treats its pages like
    // sandboxed documents, and the page's router could not use history.replaceState.
}

void GtkRuntime::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    auto file =
        path ? webview::serve(self->context_.assets, path) : Result<webview::ServedFile>(fail("malformed path"));
    g_free(path);
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = file->body.size();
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
    g_object_unref(response);
}

}  // namespace platform
