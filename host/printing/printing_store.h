// The printing store: "printing/receipts-v1.sqlite" under the roaming data folder.
//
// It holds versioned settings documents, the legacy printer profiles and the attempt journal.
// Every printing command opens its own connection with PrintingStore::open and drops it when
// done; opening applies the connection settings and the schema, then runs housekeeping and the
// recovery of interrupted submissions. Any failure of these is PrintingError(storage_failed).
//
// Housekeeping remembers (in the file's user_version) the highest attempt row up to which every
// row is old, finished and already cleared, and only looks at rows after it, so an open stays
// cheap however long the journal grows. A store is used by one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/printing/store_connection.h"

namespace kestrova::host {

// The payload member where the host records its owner's start token while an attempt is
// submitting. It never leaves the host (see stripHostMembers).
inline constexpr const char* kOwnerStartMember = "hostOwnerStart";

// Attempt ids become folder names: only the canonical form (8-4-4-4-12 lower-case hexadecimal
// digits) is accepted.
bool isCanonicalAttemptId(std::string_view id);

class PrintingStore {
 public:
  // Opens (creating the folder and the file when missing). Throws PrintingError(storage_failed).
  static PrintingStore open(const std::filesystem::path& roamingData);

  static std::filesystem::path folderUnder(const std::filesystem::path& roamingData) {
    return roamingData / "printing";
  }

  StoreConnection& connection() { return *connection_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The scratch folder of a spooler submission; nullopt for an id that is not canonical.
  std::optional<std::filesystem::path> scratchFolder(std::string_view attemptId) const;

 private:
  PrintingStore(std::filesystem::path folder, std::unique_ptr<StoreConnection> connection)
      : folder_(std::move(folder)), connection_(std::move(connection)) {}
  void runHousekeeping();
  void recoverInterruptedSubmissions();

  std::filesystem::path folder_;
  std::unique_ptr<StoreConnection> connection_;
};

// Removes a scratch folder and everything in it without following links; errors are ignored.
void removeScratchFolder(const std::filesystem::path& folder);

}  // namespace kestrova::host
