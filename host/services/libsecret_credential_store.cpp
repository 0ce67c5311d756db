/*
 * Reads, writes and removes secrets with libsecret's synchronous calls, reached through the
 * function table of libsecretLibrary(). Each operation takes a process-wide mutex, opens the
 * service, builds the attributes that identify the entry and then makes one call that reports
 * trouble through a GError. Smart pointers with the deleters below release what the calls hand
 * over. Failures leave as CredentialStoreError, whose kind tells an unreachable store from a
 * refused operation.
 */
#include "host/services/libsecret_credential_store.h"

#include <memory>
#include <mutex>

#include "host/services/libsecret_library.h"

namespace kestrova::host {
namespace {

using Kind = CredentialStoreError::Kind;

// Static because callers receive a pointer to it. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
  // Items are matched by their attributes alone, whatever schema name another tool gave them.
  static const SecretSchema kSchema = {
      kCredentialService,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &kSchema;
}

// The deleters run only on what the loaded library made, so the library is loaded by then.
struct GErrorFree {
  void operator()(GError* error) const { libsecretLibrary().error_free(error); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { libsecretLibrary().object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { libsecretLibrary().hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { libsecretLibrary().value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Errors of the bus itself or of a service that is not there mean the store cannot be reached.
bool isAccessError(const GError* error) {
  const LibsecretLibrary& secret = libsecretLibrary();
  // Error codes are only meaningful within their domain, so the domain is compared first. Any GIO
  // error counts as unreachable; for D-Bus errors the code decides.
  if (error->domain == secret.io_error_quark())
    return true;
  if (error->domain != secret.dbus_error_quark())
    return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ADDRESS_IN_USE:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NOT_SUPPORTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    // The bus or the service did answer here, for example with G_DBUS_ERROR_ACCESS_DENIED, so the
    // caller reports a failed operation instead.
    default:
      return false;
  }
}

// Takes ownership of raw, which may be null; that gives "unknown error" and Kind::Failure. The
// text is copied because the GError is freed as the exception leaves.
[[noreturn]] void fail(GError* raw) {
  ErrorPtr error(raw);
  const std::string text = error && error->message ? error->message : "unknown error";
  throw CredentialStoreError(error && isAccessError(error.get()) ? Kind::Access : Kind::Failure,
                             text);
}

// Opens the connection to the service with its session (the "open the entry" step).
ServicePtr openService() {
  GError* error = nullptr;
  // The flag asks for the session now, so a session that cannot be opened fails here and not in
  // the later call. Every failure at this step is Kind::Access, whatever its domain or code.
  SecretService* service =
      libsecretLibrary().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    ErrorPtr owned(error);
    throw CredentialStoreError(Kind::Access,
                               owned && owned->message ? owned->message : "no secret service");
  }
  return ServicePtr(service);
}

// One operation at a time: libsecret's synchronous calls share one service object and its
// session, and the operations are small.
std::mutex& operationMutex() {
  // One mutex for the whole process, so separate LibsecretCredentialStore objects also wait for
  // each other.
  static std::mutex mutex;
  return mutex;
}

AttributesPtr attributesFor(const std::string& name) {
  const LibsecretLibrary& secret = libsecretLibrary();
  // The table frees its keys and values with g_free when it is released. Everything inserted must
  // therefore be a g_strdup copy; a literal or the buffer of name would be freed wrongly.
  AttributesPtr attributes(
      secret.hash_table_new_full(secret.str_hash, secret.str_equal, secret.free, secret.free));
  secret.hash_table_insert(attributes.get(), secret.strdup("service"),
                           secret.strdup(kCredentialService));
  secret.hash_table_insert(attributes.get(), secret.strdup("username"),
                           secret.strdup(name.c_str()));
  return attributes;
}

}  // namespace

std::optional<std::string> LibsecretCredentialStore::read(const std::string& name) {
  // Declared first and so destroyed last: the service, attributes and value are released while the
  // lock is still held.
  std::lock_guard<std::mutex> lock(operationMutex());
  const ServicePtr service = openService();
  const AttributesPtr attributes = attributesFor(name);
  GError* error = nullptr;
  ValuePtr value(libsecretLibrary().service_lookup_sync(service.get(), schema(), attributes.get(),
                                                        nullptr, &error));
  // Checked before the value, because a null value occurs both on an error and when no item
  // matches; only the latter is nullopt.
  if (error != nullptr)
    fail(error);
  if (!value)
    return std::nullopt;
  gsize length = 0;
  const gchar* bytes = libsecretLibrary().value_get(value.get(), &length);
  // The bytes belong to value, so they are copied before it is released. Using the length keeps
  // any zero bytes inside the secret.
  return std::string(bytes, length);
}

void LibsecretCredentialStore::write(const std::string& name, const std::string& secret) {
  std::lock_guard<std::mutex> lock(operationMutex());
  const ServicePtr service = openService();
  const AttributesPtr attributes = attributesFor(name);
  // The length is passed explicitly, so a secret with embedded zero bytes is stored whole.
  ValuePtr value(libsecretLibrary().value_new(secret.data(), static_cast<gssize>(secret.size()),
                                              "text/plain"));
  // The label is what keyring tools display; lookups go by the attributes. Storing under
  // attributes that already exist in the collection updates that item.
  const std::string label = std::string(kCredentialService) + " " + name;
  GError* error = nullptr;
  if (!libsecretLibrary().service_store_sync(service.get(), schema(), attributes.get(),
                                             SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                             nullptr, &error)) {
    fail(error);
  }
}

bool LibsecretCredentialStore::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(operationMutex());
  const ServicePtr service = openService();
  const AttributesPtr attributes = attributesFor(name);
  GError* error = nullptr;
  const gboolean removed = libsecretLibrary().service_clear_sync(service.get(), schema(),
                                                                 attributes.get(), nullptr, &error);
  // A false result alone is no failure: it also means that nothing matched, which is returned to
  // the caller. Only a set error throws.
  if (error != nullptr)
    fail(error);
  return removed;
}

}  // namespace kestrova::host
