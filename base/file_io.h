// Whole-file reads and writes. Every call retries EINTR and reports errno values (callers turn
// them into their own texts); nothing here throws except std::bad_alloc. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Appends everything up to the end of the file to out. Returns 0, or the errno of the failing
// read. With a limit, stops as soon as out holds more than limit bytes and returns EFBIG.
int readToEnd(int fd, std::string& out, std::optional<size_t> limit = std::nullopt);

// Writes all bytes at the descriptor's offset; returns 0 or the errno of the failing write.
int writeAll(int fd, std::string_view bytes);

// A failed whole-file write: the errno and what was being done ("cannot write <path>").
struct FileWriteFailure {
  int error = 0;
  std::string what;
};

// Creates a new file with the bytes and the mode; never follows a link and never reuses an
// existing file. A file that could not be written whole is removed again.
std::optional<FileWriteFailure> writeNewFile(const std::filesystem::path& path,
                                             std::string_view bytes, mode_t mode = 0600);

// Replaces the file with the bytes so that a crash leaves either the old or the new contents:
// a new temporary file beside it (temporarySibling) is written, flushed to disk and renamed over
// the target, and the folder is flushed. The temporary file never outlives a failure.
std::optional<FileWriteFailure> replaceFile(const std::filesystem::path& target,
                                            std::string_view bytes, mode_t mode = 0600);

// The name replaceFile writes before the rename: "." + the target's name + "." + 16 random
// hexadecimal digits + ".tmp", in the target's folder.
std::filesystem::path temporarySibling(const std::filesystem::path& target);

// The target's file name when fileName has the form of a temporarySibling name; nullopt for
// every other name. Start-up sweeps use it to remove only what a crash left of our own writes.
std::optional<std::string> temporarySiblingTarget(std::string_view fileName);

// Flushes a folder's entries (new names, renames) to disk; failures are ignored.
void syncFolder(const std::filesystem::path& folder);

}  // namespace kestrova
