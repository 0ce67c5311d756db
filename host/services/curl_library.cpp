#include "host/services/curl_library.h"

#include "base/shared_library.h"

namespace kestrova::host {
namespace {

CurlLibrary loadCurl() {
  static const SharedLibrary library({"libcurl.so.4"});
  CurlLibrary curl;
#define KESTROVA_CURL_FUNCTION(member, name) \
  curl.member = library.function<decltype(CurlLibrary::member)>(name)
  KESTROVA_CURL_FUNCTION(easy_init, "curl_easy_init");
  KESTROVA_CURL_FUNCTION(easy_setopt, "curl_easy_setopt");
  KESTROVA_CURL_FUNCTION(easy_perform, "curl_easy_perform");
  KESTROVA_CURL_FUNCTION(easy_getinfo, "curl_easy_getinfo");
  KESTROVA_CURL_FUNCTION(easy_cleanup, "curl_easy_cleanup");
  KESTROVA_CURL_FUNCTION(easy_strerror, "curl_easy_strerror");
  KESTROVA_CURL_FUNCTION(slist_append, "curl_slist_append");
  KESTROVA_CURL_FUNCTION(slist_free_all, "curl_slist_free_all");
  KESTROVA_CURL_FUNCTION(mime_init, "curl_mime_init");
  KESTROVA_CURL_FUNCTION(mime_addpart, "curl_mime_addpart");
  KESTROVA_CURL_FUNCTION(mime_name, "curl_mime_name");
  KESTROVA_CURL_FUNCTION(mime_data, "curl_mime_data");
  KESTROVA_CURL_FUNCTION(mime_filename, "curl_mime_filename");
  KESTROVA_CURL_FUNCTION(mime_type, "curl_mime_type");
  KESTROVA_CURL_FUNCTION(mime_free, "curl_mime_free");
  KESTROVA_CURL_FUNCTION(url, "curl_url");
  KESTROVA_CURL_FUNCTION(url_dup, "curl_url_dup");
  KESTROVA_CURL_FUNCTION(url_set, "curl_url_set");
  KESTROVA_CURL_FUNCTION(url_get, "curl_url_get");
  KESTROVA_CURL_FUNCTION(url_cleanup, "curl_url_cleanup");
  KESTROVA_CURL_FUNCTION(free, "curl_free");
#undef KESTROVA_CURL_FUNCTION
  // libcurl's global set-up is not thread-safe: it runs here, once, while the function-local
  // static that holds the table is being initialised (other threads wait), before any handle
  // exists.
  const auto globalInit = library.function<decltype(&::curl_global_init)>("curl_global_init");
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw SharedLibraryError("libcurl could not be initialised");
  return curl;
}

CurlLibrary loadCurlOrExplain() {
  try {
    return loadCurl();
  } catch (const SharedLibraryError& error) {
    throw HttpTransportError(HttpTransportError::Stage::Build,
                             std::string("HTTP is unavailable: ") + error.what());
  }
}

}  // namespace

const CurlLibrary& curlLibrary() {
  // Initialised once, by the first caller; should loading throw, the next call tries again.
  static const CurlLibrary loaded = loadCurlOrExplain();
  return loaded;
}

}  // namespace kestrova::host
