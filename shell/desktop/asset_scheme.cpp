/*
 * Serves the packed assets to web pages under the scheme kAssetScheme. registerAssetScheme sets
 * the scheme up on a context and gives WebKit the `answer` callback with its own copy of the
 * policy text. WebKit then calls `answer` for each request, which looks up the path and finishes
 * the request once, with a stream or with an error.
 */
#include "shell/desktop/asset_scheme.h"

#include <libsoup/soup.h>

#include "host/assets/asset_pack.h"

namespace kestrova::shell {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto* csp = static_cast<const std::string*>(data);
  const std::optional<host::Asset> asset =
      host::findAsset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    // finish_error does not take over the error, so it is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The packed bytes live as long as the program: the stream reads them without a copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  // The content type is set without parameters: "text/html; charset=utf-8" becomes "text/html".
  // The Content-Type header below carries the full value.
  const std::string mime(asset->mimeType.substr(0, asset->mimeType.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mimeType).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the stream, and WebKit its own to the response, so
  // these calls give up only the local ones.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void registerAssetScheme(WebKitWebContext* context, const std::string& csp) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  // The callback runs long after this function returns, so the policy is copied to the heap;
  // WebKit calls the lambda to delete it when the registration goes away.
  webkit_web_context_register_uri_scheme(
      context, kAssetScheme, answer, new std::string(csp),
      [](gpointer data) { delete static_cast<std::string*>(data); });
}

}  // namespace kestrova::shell
