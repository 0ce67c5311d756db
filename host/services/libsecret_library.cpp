/*
 * Fills a table of function pointers from the libsecret shared library on first use and hands out
 * the same table afterwards. libsecretLibrary() triggers the loading, loadLibsecret looks up each
 * name, and loadLibsecretOrExplain turns a loader error into the error type that users of the
 * store already handle.
 */
#include "host/services/libsecret_library.h"

#include <string>

#include "base/shared_library.h"
#include "host/services/credential_store.h"

namespace kestrova::host {
namespace {

LibsecretLibrary loadLibsecret() {
  // GLib's functions are found through libsecret, which depends on GLib.
  static const SharedLibrary library({"libsecret-1.so.0"});
  LibsecretLibrary secret;
// The type of each lookup comes from the struct member, which takes it from the library's header,
// so the signatures cannot drift apart. The name is only a string, however: the compiler does not
// notice one that belongs to another function.
#define KESTROVA_SECRET_FUNCTION(member, name) \
  secret.member = library.function<decltype(LibsecretLibrary::member)>(name)
  KESTROVA_SECRET_FUNCTION(service_get_sync, "secret_service_get_sync");
  KESTROVA_SECRET_FUNCTION(service_lookup_sync, "secret_service_lookup_sync");
  KESTROVA_SECRET_FUNCTION(service_store_sync, "secret_service_store_sync");
  KESTROVA_SECRET_FUNCTION(service_clear_sync, "secret_service_clear_sync");
  KESTROVA_SECRET_FUNCTION(value_new, "secret_value_new");
  KESTROVA_SECRET_FUNCTION(value_get, "secret_value_get");
  KESTROVA_SECRET_FUNCTION(value_unref, "secret_value_unref");
  KESTROVA_SECRET_FUNCTION(error_free, "g_error_free");
  KESTROVA_SECRET_FUNCTION(object_unref, "g_object_unref");
  KESTROVA_SECRET_FUNCTION(hash_table_new_full, "g_hash_table_new_full");
  KESTROVA_SECRET_FUNCTION(hash_table_insert, "g_hash_table_insert");
  KESTROVA_SECRET_FUNCTION(hash_table_unref, "g_hash_table_unref");
  KESTROVA_SECRET_FUNCTION(str_hash, "g_str_hash");
  KESTROVA_SECRET_FUNCTION(str_equal, "g_str_equal");
  KESTROVA_SECRET_FUNCTION(free, "g_free");
  KESTROVA_SECRET_FUNCTION(strdup, "g_strdup");
  KESTROVA_SECRET_FUNCTION(io_error_quark, "g_io_error_quark");
  KESTROVA_SECRET_FUNCTION(dbus_error_quark, "g_dbus_error_quark");
#undef KESTROVA_SECRET_FUNCTION
  // The table holds bare addresses inside the library, which is why the library object above is
  // static and outlives this call.
  return secret;
}

LibsecretLibrary loadLibsecretOrExplain() {
  try {
    return loadLibsecret();
  } catch (const SharedLibraryError& error) {
    // Kind::Access puts a missing library on the same footing as an unreachable service.
    throw CredentialStoreError(
        CredentialStoreError::Kind::Access,
        std::string("the system's secret service library is missing: ") + error.what());
  }
}

}  // namespace

const LibsecretLibrary& libsecretLibrary() {
  // Initialised once, by the first caller; should loading throw, the next call tries again.
  static const LibsecretLibrary loaded = loadLibsecretOrExplain();
  return loaded;
}

}  // namespace kestrova::host
