// The record of a standalone reset in progress (local key "standalone-reset.v1." + workspace id).
// While it exists the workspace's database stays closed to business work: the runtime refuses to
// open it ("An interrupted workspace reset is pending.") until the reset is recovered.
#pragma once

#include <optional>
#include <string>

#include "app/platform/database/database_errors.h"
#include "app/platform/storage/local_storage.h"

namespace kestrova::app {

inline constexpr const char* kStandaloneResetPrefix = "standalone-reset.v1.";
inline constexpr const char* kStandaloneResetChanged =
    "The workspace changed before reset recovery.";

struct StandaloneResetSettings {
  std::string currency;
  std::string businessCountry;
  std::string businessName;
  std::string businessAddress;
  std::string businessPhone;
  std::optional<std::string> enabledCurrenciesJson;
  bool operator==(const StandaloneResetSettings&) const = default;
};

struct StandaloneResetRecord {
  std::string accountId;
  std::string databaseName;
  std::string installId;
  std::string phase;  // "media", "database", "complete"
  StandaloneResetSettings settings;
  bool operator==(const StandaloneResetRecord&) const = default;
};

inline std::string standaloneResetKey(const std::string& accountId) {
  return kStandaloneResetPrefix + accountId;
}

inline bool hasPendingStandaloneReset(const LocalStorage& local, const std::string& accountId) {
  return local.getString(standaloneResetKey(accountId)).has_value();
}

// The stored record of the workspace (nullopt when none); a malformed one fails "changed".
std::optional<StandaloneResetRecord> readStandaloneResetRecord(const LocalStorage& local,
                                                               const std::string& accountId);
void writeStandaloneResetRecord(LocalStorage& local, const StandaloneResetRecord& record);

}  // namespace kestrova::app
