#include "shell/gtk/asset_scheme.h"

#include <cstring>
#include <string>

#include "shell/asset_table.h"

namespace brindlemar_lib::shell {

namespace {

// The page's content security policy: what the interface uses and nothing else. Its own scripts,
// styles and fonts; images and story videos from the providers (http or https), data: and blob:;
// connections only to itself and the reachability check; no plugins, frames, forms or base.
// Style attributes stay allowed: the animation library writes them.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https: http:; media-src 'self' data: blob: https: http:; "
    "font-src 'self' data:; connect-src 'self' https://www.gstatic.com; object-src 'none'; "
    "frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  // Only the app's own host is served; anything else does not exist.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool own_host =
      parsed && g_uri_get_host(parsed) && std::strcmp(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = own_host ? find_asset(path ? path : "/") : nullptr;
  if (!asset) {
    finish_with_status(request, 404, "Not Found");
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    finish_with_status(request, 500, "Internal Server Error");
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (mime.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace brindlemar_lib::shell
