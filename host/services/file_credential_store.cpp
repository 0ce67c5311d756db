/*
 * Keeps each secret as a small JSON file whose name is derived from the entry name. Reading,
 * writing and removing all begin with ensureFolder, so a folder that was deleted or given other
 * permissions meanwhile is put right before an entry is touched; entryPath then finds the file.
 * The constructor only sweeps up leftovers and does not create the folder. The object holds
 * nothing but the folder path and caches no secret, so each read sees what is on disk.
 */
#include "host/services/file_credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/sha256.h"

namespace kestrova::host {
namespace {

using Kind = CredentialStoreError::Kind;

[[noreturn]] void fail(Kind kind, const std::string& what, int error) {
  failWithErrno<CredentialStoreError>(error, what, kind);
}

constexpr std::string_view kEntrySuffix = ".secret";

// An entry file's name: 64 lower-case hexadecimal digits (a SHA-256) and ".secret".
bool isEntryFileName(std::string_view name) {
  // The length test comes first and keeps the accesses at position 64 in range; a valid name has
  // 64 + 7 = 71 characters.
  if (name.size() != 64 + kEntrySuffix.size() || name.substr(64) != kEntrySuffix)
    return false;
  return std::all_of(name.begin(), name.begin() + 64,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

FileCredentialStore::FileCredentialStore(std::filesystem::path folder)
    : folder_(std::move(folder)) {
  sweepInterruptedWrites();
}

void FileCredentialStore::sweepInterruptedWrites() const {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  if (error)
    return;  // no folder yet (or none readable): nothing to sweep, and start-up goes on
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const auto target = temporarySiblingTarget(name);
    // A file is deleted only if its name maps back to a target and that target is itself an entry
    // name, so other files in the folder stay.
    if (!target || !isEntryFileName(*target) || entry.is_directory(error))
      continue;
    ::unlink(entry.path().c_str());
  }
}

// The hash cannot be turned back into the name, which is why the file also stores the name.
std::filesystem::path FileCredentialStore::entryPath(const std::string& name) const {
  return folder_ / (sha256Hex(name) + ".secret");
}

void FileCredentialStore::ensureFolder() const {
  std::error_code error;
  std::filesystem::create_directories(folder_.parent_path(), error);
  if (error) {
    throw CredentialStoreError(
        Kind::Access,
        "cannot create the folder " + folder_.parent_path().string() + ": " + error.message());
  }
  // Parent folders get default permissions, but this last one is made by mkdir so that it is never
  // open to others, even briefly. EEXIST is the normal case after the first use.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
    fail(Kind::Access, "cannot create the folder " + folder_.string(), errno);
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
  // leads to a folder.
  if (::lstat(folder_.c_str(), &info) != 0)
    fail(Kind::Access, "cannot open the folder " + folder_.string(), errno);
  if (!S_ISDIR(info.st_mode))
    throw CredentialStoreError(Kind::Access, folder_.string() + " is not a folder");
  // A folder found with 0755 differs from 0700 and is tightened; a matching one is left alone.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
    fail(Kind::Access, "cannot restrict the folder " + folder_.string(), errno);
}

std::optional<std::string> FileCredentialStore::read(const std::string& name) {
  ensureFolder();
  const auto path = entryPath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ensureFolder has just succeeded, so ENOENT is taken to mean a missing entry rather than a
    // missing folder.
    if (errno == ENOENT)
      return std::nullopt;
    fail(Kind::Failure, "cannot open " + path.string(), errno);
  }
  std::string bytes;
  if (const int error = readToEnd(fd, bytes)) {
    ::close(fd);
    fail(Kind::Failure, "cannot read " + path.string(), error);
  }
  ::close(fd);
  // With exceptions off, malformed text gives a discarded value instead of a parse exception,
  // which would not be a CredentialStoreError.
  const Json entry = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  const Json& storedName = memberOrNull(entry, "name");
  const Json& secret = memberOrNull(entry, "secret");
  // Comparing the stored name catches a file that was copied or renamed to another entry's hash.
  if (!storedName.is_string() || !secret.is_string() || storedName != name)
    throw CredentialStoreError(Kind::Failure, path.string() + " is not a stored secret");
  return secret.get<std::string>();
}

void FileCredentialStore::write(const std::string& name, const std::string& secret) {
  ensureFolder();
  Json entry = Json::object();
  entry["name"] = name;
  entry["secret"] = secret;
  const std::string bytes = entry.dump();  // throws on text that is not UTF-8: nothing written
  if (const auto failure = replaceFile(entryPath(name), bytes, 0600))
    fail(Kind::Failure, failure->what, failure->error);
}

bool FileCredentialStore::remove(const std::string& name) {
  ensureFolder();
  const auto path = entryPath(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT)
      return false;
    fail(Kind::Failure, "cannot delete " + path.string(), errno);
  }
  // A deletion changes the folder, not the file, so the folder is what gets synced.
  syncFolder(folder_);
  return true;
}

}  // namespace kestrova::host
