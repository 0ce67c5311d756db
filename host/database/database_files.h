// The file operations of backups, reset and replacement, behind an interface so that tests can
// make any step fail.
//
// Every operation answers an error code instead of throwing; callers turn it into their
// command's message. RealDatabaseFiles does the work on the file system; FaultInjectingFiles asks
// a hook before each operation and fails it when the hook answers an error (the hook may also
// change files itself, to stage what it needs). Implementations are thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::host {

class DatabaseFiles {
 public:
  virtual ~DatabaseFiles() = default;
  // Removes a file (not a folder). A missing file is success.
  virtual std::error_code removeFile(const std::filesystem::path& path) = 0;
  // Atomically moves from over to, replacing to.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Makes to a second name of from's file; where the file system has no hard links, to becomes
  // a durable copy instead (0600). from keeps its name throughout. An existing to is never
  // replaced: the answer is then EEXIST.
  virtual std::error_code keepAs(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Copies from to to, replacing to atomically: to is either its old self or a full copy. The
  // copy is written to a scratch file beside to first, created 0600.
  virtual std::error_code copyFile(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;
  // Up to count bytes from the start of the file.
  virtual std::error_code readPrefix(const std::filesystem::path& path, size_t count,
                                     std::string& bytes) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
};

// True for the names RealDatabaseFiles gives its scratch files (".<target>.<random hex>.tmp"):
// a scratch file left in place was cut off by a crash and holds nothing anyone still needs.
bool isScratchFileName(std::string_view name);
// A new scratch file name beside target (in the same folder), of that form.
std::filesystem::path scratchPathBeside(const std::filesystem::path& target);

class RealDatabaseFiles final : public DatabaseFiles {
 public:
  std::error_code removeFile(const std::filesystem::path& path) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code keepAs(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code copyFile(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;
  std::error_code readPrefix(const std::filesystem::path& path, size_t count,
                             std::string& bytes) override;
  bool exists(const std::filesystem::path& path) override;
};

enum class FileOperation { RemoveFile, Rename, KeepAs, CopyFile, ReadPrefix };

class FaultInjectingFiles final : public DatabaseFiles {
 public:
  // Called before each operation with its kind and paths (to is empty for one-path operations).
  // An error answer fails the operation without doing it.
  using Hook = std::function<std::optional<std::error_code>(
      FileOperation operation, const std::filesystem::path& from, const std::filesystem::path& to)>;

  explicit FaultInjectingFiles(Hook hook) : hook_(std::move(hook)) {}

  std::error_code removeFile(const std::filesystem::path& path) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code keepAs(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code copyFile(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;
  std::error_code readPrefix(const std::filesystem::path& path, size_t count,
                             std::string& bytes) override;
  bool exists(const std::filesystem::path& path) override { return real_.exists(path); }

 private:
  std::optional<std::error_code> ask(FileOperation operation, const std::filesystem::path& from,
                                     const std::filesystem::path& to = {});
  Hook hook_;
  RealDatabaseFiles real_;
};

}  // namespace kestrova::host
