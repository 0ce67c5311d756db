/*
 * Maps one environment variable to a store object; an unknown value does not throw here but is put
 * into the reason that each later operation reports.
 */
#include "host/services/credential_store_config.h"

#include <cstdlib>
#include <string>

#include "host/services/file_credential_store.h"
#include "host/services/libsecret_credential_store.h"

namespace kestrova::host {

std::shared_ptr<CredentialStore> configuredCredentialStore(
    const std::filesystem::path& roamingData) {
  const char* raw = std::getenv(kSecureStorageVariable);
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const std::string choice = raw == nullptr ? "" : raw;
  if (choice.empty() || choice == "secret-service")
    return std::make_shared<LibsecretCredentialStore>();
  if (choice == "file")
    return std::make_shared<FileCredentialStore>(roamingData / kFileStoreFolderName);
  return std::make_shared<UnavailableCredentialStore>(
      std::string(kSecureStorageVariable) + " is \"" + choice +
      "\"; expected \"secret-service\" or \"file\"");
}

}  // namespace kestrova::host
