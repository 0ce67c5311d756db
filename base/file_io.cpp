/*
 * Moves whole byte strings between memory and files, passing failures up as errno values. Both
 * file writers share one create step that opens exclusively, writes, flushes if asked, closes, and
 * unlinks on error. Replacing adds a rename and then a folder flush; the bytes must be on disk
 * before the target's name points at them. One function builds the temporary name and another
 * takes it apart, so the two must change together.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/random.h"

namespace kestrova {
namespace {

constexpr size_t kRandomBytes = 8;  // 16 hexadecimal digits
constexpr std::string_view kTemporarySuffix = ".tmp";

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int closeReporting(int fd) {
  // Linux releases the descriptor even when close fails (EINTR included): never retry it.
  return ::close(fd) == 0 ? 0 : errno;
}

FileWriteFailure failure(int error, const char* step, const std::filesystem::path& path) {
  return FileWriteFailure{error, std::string(step) + " " + path.string()};
}

// Creates the file (never reusing or following what is at its place) with the bytes, flushed to
// disk when asked; a file that could not be written whole is removed again.
std::optional<FileWriteFailure> createFile(const std::filesystem::path& path,
                                           std::string_view bytes, mode_t mode, bool flush) {
  int fd = -1;
  do {
    // O_EXCL makes an existing name fail with EEXIST, so the unlink further down is reached only
    // after this call has created the file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failure(errno, "cannot create", path);
  int error = writeAll(fd, bytes);
  // EINTR leaves error at 0 and so repeats the flush; another failure sets error, which ends the
  // loop.
  while (flush && error == 0 && ::fsync(fd) != 0) {
    if (errno != EINTR)
      error = errno;
  }
  const int closeError = closeReporting(fd);
  // The earliest error wins: a close failure counts only when writing and flushing succeeded.
  if (error == 0)
    error = closeError;
  if (error != 0) {
    ::unlink(path.c_str());
    return failure(error, "cannot write", path);
  }
  return std::nullopt;
}

}  // namespace

int readToEnd(int fd, std::string& out, std::optional<size_t> limit) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0)
      return 0;
    out.append(buffer, static_cast<size_t>(got));
    // Checked after the append and against all of out, earlier contents included. With a limit of
    // 10 and an empty out, a 10-byte file passes, while 11 bytes return EFBIG with all 11 in out.
    if (limit && out.size() > *limit)
      return EFBIG;
  }
}

int writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (written == 0)
      return EIO;  // no progress: never loop forever
    done += static_cast<size_t>(written);
  }
  return 0;
}

std::optional<FileWriteFailure> writeNewFile(const std::filesystem::path& path,
                                             std::string_view bytes, mode_t mode) {
  return createFile(path, bytes, mode, /*flush=*/false);
}

std::optional<FileWriteFailure> replaceFile(const std::filesystem::path& target,
                                            std::string_view bytes, mode_t mode) {
  const auto temporary = temporarySibling(target);
  if (auto failed = createFile(temporary, bytes, mode, /*flush=*/true))
    return failed;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int renameError = errno;
    ::unlink(temporary.c_str());
    return failure(renameError, "cannot replace", target);
  }
  syncFolder(target.parent_path());
  return std::nullopt;
}

std::filesystem::path temporarySibling(const std::filesystem::path& target) {
  std::string name = ".";
  name += target.filename().string();
  name += ".";
  name += randomHex(kRandomBytes);
  name += kTemporarySuffix;
  return target.parent_path() / name;
}

std::optional<std::string> temporarySiblingTarget(std::string_view fileName) {
  // Two dots, 16 digits and the suffix make 22; a name of exactly that size would have an empty
  // target.
  const size_t fixed = 1 + 1 + 2 * kRandomBytes + kTemporarySuffix.size();
  if (fileName.size() <= fixed || fileName.front() != '.' ||
      fileName.substr(fileName.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return std::nullopt;
  }
  const std::string_view random = fileName.substr(
      fileName.size() - kTemporarySuffix.size() - 2 * kRandomBytes, 2 * kRandomBytes);
  // For ".a.0123456789abcdef.tmp" (23 characters) dot is 23 - 4 - 16 - 1 = 2, and the text between
  // the two dots is "a".
  const size_t dot = fileName.size() - kTemporarySuffix.size() - 2 * kRandomBytes - 1;
  if (fileName[dot] != '.' || !std::all_of(random.begin(), random.end(), isLowerHex))
    return std::nullopt;
  return std::string(fileName.substr(1, dot - 1));
}

void syncFolder(const std::filesystem::path& folder) {
  // A target without a folder part has an empty parent path, which open would refuse; it stands
  // for the current folder.
  const auto path = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace kestrova
