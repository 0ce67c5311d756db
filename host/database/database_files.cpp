#include "host/database/database_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/random.h"

namespace kestrova::host {
namespace {

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

// Flushes a file or folder to disk.
std::error_code syncPath(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    return lastError();
  std::error_code error;
  if (::fsync(fd) != 0)
    error = lastError();
  ::close(fd);
  return error;
}

// Makes a rename or a new name in the folder durable.
void syncFolderOf(const std::filesystem::path& path) {
  (void)syncPath(path.parent_path().empty() ? "." : path.parent_path(), O_RDONLY | O_DIRECTORY);
}

constexpr size_t kScratchRandomBytes = 6;
constexpr std::string_view kScratchEnding = ".tmp";

// Writes all of bytes, going on after interruptions.
std::error_code writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return lastError();
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

std::error_code copyContents(int in, int out) {
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return lastError();
    if (got == 0)
      return {};
    if (std::error_code error = writeAll(out, buffer, static_cast<size_t>(got)))
      return error;
  }
}

// Copies from to a new file to (which must not exist yet) and flushes it to disk. The copy is
// the user's alone (0600) whatever the source's mode: a database is private data wherever it
// came from. A failed copy removes what it wrote.
std::error_code copyDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return lastError();
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const std::error_code error = lastError();
    ::close(in);
    return error;
  }
  std::error_code error = copyContents(in, out);
  if (!error && ::fsync(out) != 0)
    error = lastError();
  if (::close(out) != 0 && !error)
    error = lastError();
  ::close(in);
  if (error)
    ::unlink(to.c_str());
  return error;
}

}  // namespace

// "." + target name + "." + random hex + ".tmp": a leading "." keeps it from ever being a valid
// database name.
std::filesystem::path scratchPathBeside(const std::filesystem::path& target) {
  std::string name = ".";
  name.append(target.filename().string());
  name.append(".");
  name.append(randomHex(kScratchRandomBytes));
  name.append(kScratchEnding);
  return target.parent_path() / name;
}

bool isScratchFileName(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kScratchEnding))
    return false;
  name.remove_prefix(1);
  name.remove_suffix(kScratchEnding.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  const std::string_view random = name.substr(dot + 1);
  return random.size() == 2 * kScratchRandomBytes &&
         random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::error_code RealDatabaseFiles::removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return lastError();
  return {};
}

std::error_code RealDatabaseFiles::rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return lastError();
  syncFolderOf(to);
  return {};
}

std::error_code RealDatabaseFiles::keepAs(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  // link() and the exclusive copy both fail with EEXIST when to is taken: a file of that name
  // is not ours to replace.
  if (::link(from.c_str(), to.c_str()) == 0) {
    syncFolderOf(to);
    return {};
  }
  // File systems without hard links: a copy keeps the old contents just as well, since from
  // stays where it is.
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
    return lastError();
  return copyDurably(from, to);
}

std::error_code RealDatabaseFiles::copyFile(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  const std::filesystem::path scratch = scratchPathBeside(to);
  std::error_code error = copyDurably(from, scratch);
  if (!error)
    error = rename(scratch, to);
  if (error)
    (void)removeFile(scratch);
  return error;
}

std::error_code RealDatabaseFiles::readPrefix(const std::filesystem::path& path, size_t count,
                                              std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return lastError();
  bytes.resize(count);
  size_t got = 0;
  std::error_code error;
  while (got < count) {
    const ssize_t read = ::read(fd, bytes.data() + got, count - got);
    if (read < 0 && errno == EINTR)
      continue;
    if (read < 0) {
      error = lastError();
      break;
    }
    if (read == 0)
      break;
    got += static_cast<size_t>(read);
  }
  ::close(fd);
  bytes.resize(got);
  return error;
}

bool RealDatabaseFiles::exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::optional<std::error_code> FaultInjectingFiles::ask(FileOperation operation,
                                                        const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  return hook_ ? hook_(operation, from, to) : std::nullopt;
}

std::error_code FaultInjectingFiles::removeFile(const std::filesystem::path& path) {
  if (auto error = ask(FileOperation::RemoveFile, path))
    return *error;
  return real_.removeFile(path);
}

std::error_code FaultInjectingFiles::rename(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (auto error = ask(FileOperation::Rename, from, to))
    return *error;
  return real_.rename(from, to);
}

std::error_code FaultInjectingFiles::keepAs(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (auto error = ask(FileOperation::KeepAs, from, to))
    return *error;
  return real_.keepAs(from, to);
}

std::error_code FaultInjectingFiles::copyFile(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (auto error = ask(FileOperation::CopyFile, from, to))
    return *error;
  return real_.copyFile(from, to);
}

std::error_code FaultInjectingFiles::readPrefix(const std::filesystem::path& path, size_t count,
                                                std::string& bytes) {
  if (auto error = ask(FileOperation::ReadPrefix, path))
    return *error;
  return real_.readPrefix(path, count, bytes);
}

}  // namespace kestrova::host
