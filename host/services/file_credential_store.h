// A credential store in plain files, used only when chosen explicitly by configuration (see
// credential_store_config.h): secrets are protected by file permissions alone, not encrypted.
//
// Layout: one folder (created 0700, tightened to 0700 when it exists) holding one 0600 file per
// entry, named after the SHA-256 of the entry name (names may be longer than a file name can be
// or be "." and ".."). A file holds {"name": ..., "secret": ...}. Every write goes to a new
// temporary file in the same folder that is flushed to disk and then renamed over the entry, so a
// crash leaves either the old or the new secret; the temporary files a crash left behind are
// removed when the store is made (at start-up), and only those: names of the exact form
// replaceFile gives them for an entry file (base/file_io.h). Folder problems are Kind::Access
// errors; a file that cannot be read, parsed or replaced is a Kind::Failure error. Thread-safe (the
// file system orders concurrent renames; callers serialise work on one name).
#pragma once

#include <filesystem>

#include "host/services/credential_store.h"

namespace kestrova::host {

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder);

  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& secret) override;
  bool remove(const std::string& name) override;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path entryPath(const std::string& name) const;

 private:
  void ensureFolder() const;
  void sweepInterruptedWrites() const;

  std::filesystem::path folder_;
};

}  // namespace kestrova::host
