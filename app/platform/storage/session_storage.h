// Session storage of one window: an in-memory map from key to text.
//
// It belongs to the window, not to the page: the process that owns the window owns it, and every
// page (AppRuntime) shown in that window gets the same object. A reload (a new page in the same
// window) therefore still sees what the previous page stored; a restart of the process starts
// empty. The database client keeps its reload recovery records here. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

class SessionStorage {
 public:
  std::optional<std::string> getItem(const std::string& key) const;
  void setItem(const std::string& key, std::string value);
  void removeItem(const std::string& key);
  // Stores value only when the key is absent; false (and nothing stored) when it is present.
  bool insertIfAbsent(const std::string& key, std::string value);
  // Removes the key only when it still holds expected; true when removed.
  bool removeIfEqual(const std::string& key, const std::string& expected);
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

using SessionStoragePtr = std::shared_ptr<SessionStorage>;

}  // namespace kestrova::app
