// The libcurl functions that the HTTP bridge uses, loaded the first time a request needs them.
//
// libcurl is not linked: it brings some thirty libraries (TLS, LDAP, Kerberos, SSH, ...) whose
// loading made every start of the program, and so every command, slower, while most commands
// never touch the network.
//
// Thread safety: curlLibrary() loads and initialises libcurl once, whichever thread asks first.
// Errors: when libcurl cannot be loaded it throws HttpTransportError (stage Build) with the
// loader's text; a later call tries again.
#pragma once

#include <curl/curl.h>

#include "host/services/http_transport.h"

namespace kestrova::host {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filename) mime_filename;
  decltype(&::curl_mime_type) mime_type;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_dup) url_dup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

const CurlLibrary& curlLibrary();

}  // namespace kestrova::host
