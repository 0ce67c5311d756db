/*
 * Keeps a map of strings in memory and mirrors it to one JSON file, which is read in the
 * constructor and rewritten whole on each change. The boolean, JSON and scoped accessors reduce to
 * getString() for reads and change() for writes, so saving and notification live in one place. The
 * mutex covers the map, the listeners and the file write, while the reporter and the listeners run
 * after it is released.
 */
#include "app/platform/storage/local_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestrova::app {
namespace {

constexpr const char* kFileName = "local-storage.json";

std::map<std::string, std::string> readStore(const std::filesystem::path& file,
                                             std::string& problem) {
  std::map<std::string, std::string> result;
  std::error_code error;
  // A missing file gives an empty store and no problem message. The error_code overload keeps
  // exists() from throwing.
  if (!std::filesystem::exists(file, error))
    return result;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // one check below covers broken text as well as valid JSON of another kind, such as an array.
  const Json parsed = Json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    problem = "Local storage file is unreadable and was ignored: " + file.string();
    return result;
  }
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_string())
      result[key] = value.get<std::string>();
  }
  return result;
}

bool writeAll(int fd, const std::string& text) {
  size_t written = 0;
  // write() may take only part of the text: if 60 of 100 bytes are taken, the next round starts at
  // offset 60 with 40 left. An interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

LocalStorage::LocalStorage(std::filesystem::path folder, Reporter reporter)
    : file_(std::move(folder) / kFileName), reporter_(std::move(reporter)) {
  std::string problem;
  values_ = readStore(file_, problem);
  if (!problem.empty() && reporter_)
    reporter_(problem);
}

std::optional<std::string> LocalStorage::getString(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (const auto found = values_.find(key); found != values_.end())
    return found->second;
  return std::nullopt;
}

std::optional<bool> LocalStorage::getBoolean(const std::string& key) const {
  const auto value = getString(key);
  if (value == "true")
    return true;
  if (value == "false")
    return false;
  // Any other text, such as "1" or "TRUE", reads the same as a missing key.
  return std::nullopt;
}

void LocalStorage::set(const std::string& key, const std::string& value) {
  change(key, value);
}

void LocalStorage::remove(const std::string& key) {
  change(key, std::nullopt);
}

std::vector<std::string> LocalStorage::getAllKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [key, value] : values_)
    result.push_back(key);
  return result;
}

// A missing key, an empty text and text that is not JSON all come back as null, so a caller cannot
// tell them from a stored null.
Json LocalStorage::getItem(const std::string& key) const {
  const auto text = getString(key);
  if (!text || text->empty())
    return nullptr;
  Json parsed = Json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

void LocalStorage::setItem(const std::string& key, const Json& value) {
  set(key, value.dump());
}

void LocalStorage::removeItem(const std::string& key) {
  remove(key);
}

Json LocalStorage::getScopedItem(const std::string& scope, const std::string& key) const {
  // Scope "a" with key "b" lives under the plain key "a:b", which is also the name to pass to
  // subscribe().
  return getItem(scope + ":" + key);
}

void LocalStorage::setScopedItem(const std::string& scope, const std::string& key,
                                 const Json& value) {
  setItem(scope + ":" + key, value);
}

void LocalStorage::removeScopedItem(const std::string& scope, const std::string& key) {
  removeItem(scope + ":" + key);
}

std::function<void()> LocalStorage::subscribe(const std::string& key, Listener listener) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextListener_++;
  listeners_[key][id] = std::move(listener);
  // The returned function holds a raw pointer to the storage and must not be called after its
  // destruction. A second call finds nothing to erase.
  return [this, key, id] {
    std::lock_guard lock(mutex_);
    if (auto found = listeners_.find(key); found != listeners_.end())
      found->second.erase(id);
  };
}

void LocalStorage::change(const std::string& key, const std::optional<std::string>& value) {
  // Filled under the lock and called after it, so a listener can use the storage again without
  // deadlocking.
  std::vector<Listener> toNotify;
  std::string error;
  bool written = true;
  {
    std::lock_guard lock(mutex_);
    if (value) {
      values_[key] = *value;
    } else {
      values_.erase(key);
    }
    // When the write fails the file keeps its old contents while memory serves the new value;
    // the next successful write brings the file up to date.
    written = writeFileLocked(error);
    if (auto found = listeners_.find(key); found != listeners_.end()) {
      for (const auto& [id, listener] : found->second)
        toNotify.push_back(listener);
    }
  }
  if (!written && reporter_)
    reporter_("Local storage could not be saved: " + error);
  // Listeners hear the change even when the save failed, since memory already serves it; a removal
  // arrives as nullopt.
  for (const auto& listener : toNotify)
    listener(value);
}

// The caller must hold mutex_, which protects values_ and keeps two threads from writing the same
// temporary file.
bool LocalStorage::writeFileLocked(std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  Json object = Json::object();
  for (const auto& [key, value] : values_)
    object[key] = value;
  const std::string text = object.dump();
  const std::filesystem::path temporary = file_.string() + ".tmp";
  // Writing beside the target and renaming over it means that the real file is not left half
  // written. O_TRUNC clears what an interrupted save may have left.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The data is flushed before the rename, so that after a power loss the final name does not
  // point to contents that never reached the disk.
  const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  // close() may overwrite errno, so the cause of a failed write or fsync is saved first; a failed
  // rename sets a fresh errno, which is used instead.
  const int savedErrno = errno;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    error = std::strerror(ok ? errno : savedErrno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrova::app
