// The libsecret (and GLib) functions that the system credential store uses, loaded the first time
// a secret is read or written.
//
// libsecret is not linked: with GLib, GIO and libgcrypt it made every start of the program, and so
// every command, slower, while most commands never touch a secret (and tests use other stores).
//
// Thread safety: libsecretLibrary() loads once, whichever thread asks first.
// Errors: when libsecret cannot be loaded it throws CredentialStoreError (kind Access: the store
// cannot be reached) with the loader's text; a later call tries again.
#pragma once

#include <libsecret/secret.h>

namespace kestrova::host {

struct LibsecretLibrary {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_lookup_sync) service_lookup_sync;
  decltype(&::secret_service_store_sync) service_store_sync;
  decltype(&::secret_service_clear_sync) service_clear_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_hash_table_new_full) hash_table_new_full;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_free) free;
  decltype(&::g_strdup) strdup;
  decltype(&::g_io_error_quark) io_error_quark;      // G_IO_ERROR
  decltype(&::g_dbus_error_quark) dbus_error_quark;  // G_DBUS_ERROR
};

const LibsecretLibrary& libsecretLibrary();

}  // namespace kestrova::host
