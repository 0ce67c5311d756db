/*
 * Keeps a map of texts behind one mutex, which each method holds for its whole body, so a call
 * sees the map before or after another call and never midway. Results are copies and stay usable
 * after the lock is gone.
 */
#include "app/platform/storage/session_storage.h"

namespace kestrova::app {

std::optional<std::string> SessionStorage::getItem(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end())
    return std::nullopt;
  return found->second;
}

void SessionStorage::setItem(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  items_[key] = std::move(value);
}

void SessionStorage::removeItem(const std::string& key) {
  std::lock_guard lock(mutex_);
  items_.erase(key);
}

bool SessionStorage::insertIfAbsent(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  return items_.emplace(key, std::move(value)).second;
}

// The compare and the erase share one lock, so no other thread can replace the value between them.
bool SessionStorage::removeIfEqual(const std::string& key, const std::string& expected) {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end() || found->second != expected)
    return false;
  items_.erase(found);
  return true;
}

std::vector<std::string> SessionStorage::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [key, value] : items_)
    result.push_back(key);
  return result;
}

}  // namespace kestrova::app
