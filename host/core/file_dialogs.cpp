/*
 * Plays back prepared dialog answers in the order they were queued and records each request, with
 * one mutex guarding both lists.
 */
#include "host/core/file_dialogs.h"

namespace kestrova::host {

std::optional<std::filesystem::path> ScriptedFileDialogs::ask(const FileDialogRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the queue is checked, so requests that end as cancelled appear too.
  asked_.push_back(request);
  if (answers_.empty())
    return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void ScriptedFileDialogs::answer(std::optional<std::filesystem::path> path) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(std::move(path));
}

// Drops only the pending answers; the recorded requests stay.
void ScriptedFileDialogs::clearAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.clear();
}

std::vector<FileDialogRequest> ScriptedFileDialogs::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

}  // namespace kestrova::host
