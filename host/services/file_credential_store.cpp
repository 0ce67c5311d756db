#include "host/services/file_credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/random.h"
#include "base/sha256.h"
#include "host/services/file_io.h"

namespace kestrova::host {
namespace {

using Kind = CredentialStoreError::Kind;

[[noreturn]] void failWithErrno(Kind kind, const std::string& what, int error) {
  throw CredentialStoreError(kind, what + ": " + std::strerror(error));
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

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
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
    failWithErrno(Kind::Access, "cannot create the folder " + folder_.string(), errno);
  struct stat info {};
  if (::lstat(folder_.c_str(), &info) != 0)
    failWithErrno(Kind::Access, "cannot open the folder " + folder_.string(), errno);
  if (!S_ISDIR(info.st_mode))
    throw CredentialStoreError(Kind::Access, folder_.string() + " is not a folder");
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
    failWithErrno(Kind::Access, "cannot restrict the folder " + folder_.string(), errno);
}

std::optional<std::string> FileCredentialStore::read(const std::string& name) {
  ensureFolder();
  const auto path = entryPath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    failWithErrno(Kind::Failure, "cannot open " + path.string(), errno);
  }
  std::string bytes;
  if (const int error = readToEnd(fd, bytes)) {
    ::close(fd);
    failWithErrno(Kind::Failure, "cannot read " + path.string(), error);
  }
  ::close(fd);
  const Json entry = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
      !entry.contains("secret") || !entry["secret"].is_string() || entry["name"] != name) {
    throw CredentialStoreError(Kind::Failure, path.string() + " is not a stored secret");
  }
  return entry["secret"].get<std::string>();
}

void FileCredentialStore::write(const std::string& name, const std::string& secret) {
  ensureFolder();
  Json entry = Json::object();
  entry["name"] = name;
  entry["secret"] = secret;
  const std::string bytes = entry.dump();  // throws on text that is not UTF-8: nothing written
  const auto path = entryPath(name);
  const auto temporary = folder_ / ("." + path.filename().string() + "." + randomHex(8) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    failWithErrno(Kind::Failure, "cannot create " + temporary.string(), errno);
  int error = writeAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    failWithErrno(Kind::Failure, "cannot write " + temporary.string(), error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failWithErrno(Kind::Failure, "cannot write " + temporary.string(), error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failWithErrno(Kind::Failure, "cannot replace " + path.string(), error);
  }
  syncFolder(folder_);
}

bool FileCredentialStore::remove(const std::string& name) {
  ensureFolder();
  const auto path = entryPath(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT)
      return false;
    failWithErrno(Kind::Failure, "cannot delete " + path.string(), errno);
  }
  syncFolder(folder_);
  return true;
}

}  // namespace kestrova::host
