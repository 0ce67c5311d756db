// Which credential store secure storage uses, chosen by configuration.
//
// The environment variable KESTROVA_SECURE_STORAGE selects it:
//   unset, empty or "secret-service": the desktop session's Secret Service (libsecret);
//   "file": plain files in <roaming data>/secure-storage (0700 folder, 0600 files), unencrypted,
//           for machines without a keyring; only ever used when chosen here.
// Any other value gives a store whose every operation fails with Kind::Access naming the value:
// an unreachable or misconfigured store makes the commands fail, and nothing falls back to
// another store.
#pragma once

#include <filesystem>
#include <memory>

#include "host/services/credential_store.h"

namespace kestrova::host {

inline constexpr const char* kSecureStorageVariable = "KESTROVA_SECURE_STORAGE";
inline constexpr const char* kFileStoreFolderName = "secure-storage";

// Reads the variable now (the host decides once, when it starts).
std::shared_ptr<CredentialStore> configuredCredentialStore(
    const std::filesystem::path& roamingData);

}  // namespace kestrova::host
