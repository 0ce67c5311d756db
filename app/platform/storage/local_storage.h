// Durable local key-value storage of the application (texts by key), with JSON and scoped helpers.
//
// The values live in one small JSON file (an object of strings) that every change rewrites
// atomically (a temporary file beside it, flushed, then renamed over it), so a crash leaves the
// old or the new contents, never a mix. The values are kept in memory beside the file: a value
// whose write to the file failed is still served from memory for the rest of the process (the
// failure is reported through the optional reporter). A file that cannot be read or parsed is
// treated as empty and reported; it is replaced by the next write.
//
// Every set/remove notifies the subscribers of that key (after the change, outside the lock).
// Thread-safe. One object per file: pages of one process share it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

class LocalStorage {
 public:
  using Reporter = std::function<void(const std::string& message)>;
  using Listener = std::function<void(const std::optional<std::string>& value)>;

  // The store in folder / "local-storage.json" (the folder is created on the first write).
  explicit LocalStorage(std::filesystem::path folder, Reporter reporter = {});

  // Keys fixed by the application shell.
  static constexpr const char* kSelectedTheme = "SELECTED_THEME";
  static constexpr const char* kLanguage = "local";

  std::optional<std::string> getString(const std::string& key) const;
  // "true" → true, "false" → false, anything else (or nothing) → nullopt.
  std::optional<bool> getBoolean(const std::string& key) const;
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);
  std::vector<std::string> getAllKeys() const;

  // JSON values: a missing or empty value (or one that is not JSON) reads as null.
  Json getItem(const std::string& key) const;
  void setItem(const std::string& key, const Json& value);
  void removeItem(const std::string& key);
  // The same under the key scope + ":" + key.
  Json getScopedItem(const std::string& scope, const std::string& key) const;
  void setScopedItem(const std::string& scope, const std::string& key, const Json& value);
  void removeScopedItem(const std::string& scope, const std::string& key);

  // Calls listener after every set/remove of key; returns a function that unsubscribes.
  std::function<void()> subscribe(const std::string& key, Listener listener);

  const std::filesystem::path& filePath() const { return file_; }

 private:
  void change(const std::string& key, const std::optional<std::string>& value);
  bool writeFileLocked(std::string& error) const;

  const std::filesystem::path file_;
  const Reporter reporter_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;  // the current values (the file follows them)
  std::map<std::string, std::map<uint64_t, Listener>> listeners_;
  uint64_t nextListener_ = 1;
};

using LocalStoragePtr = std::shared_ptr<LocalStorage>;

}  // namespace kestrova::app
