// Native open and save dialogs, behind an interface.
//
// The desktop shell implements it with GTK's native dialogs. ScriptedFileDialogs answers from a
// queue of prepared answers (a path, or nullopt for a cancelled dialog) and records what was
// asked; the console and the tests use it. A dialog asked with no answer queued is cancelled.
// Implementations are thread-safe.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::host {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
};

struct FileDialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::string suggestedFileName;  // save dialogs only
  std::vector<DialogFilter> filters;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Blocks until the user chose a file; nullopt when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> ask(const FileDialogRequest& request) = 0;
};

class ScriptedFileDialogs final : public FileDialogs {
 public:
  std::optional<std::filesystem::path> ask(const FileDialogRequest& request) override;

  void answer(std::optional<std::filesystem::path> path);
  void clearAnswers();
  std::vector<FileDialogRequest> asked() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<FileDialogRequest> asked_;
};

}  // namespace kestrova::host
