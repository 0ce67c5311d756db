/*
 * Answers secure-storage reads from a cache and lets concurrent readers of one key share a single
 * host call. One mutex guards the cache and the table of running reads, but it is not held during
 * host calls, so a slow call does not block other keys. Because writes can finish while a read is
 * running, each reader looks at the cache again before it answers.
 */
#include "app/platform/services/secure_storage_client.h"

#include "app/platform/bridge/calling_convention.h"

namespace kestrova::app {

HostBridge& SecureStorageClient::bridge() {
  if (!bridge_)
    throw AppError(kSecureStorageUnavailable);
  return *bridge_;
}

std::optional<std::string> SecureStorageClient::getSecureItem(const std::string& key) {
  HostBridge& host = bridge();
  std::promise<ReadOutcome> promise;
  uint64_t id = 0;
  std::shared_future<ReadOutcome> outcome;
  bool owner = false;
  {
    std::lock_guard lock(mutex_);
    // A cached empty value is a known absence and is answered without asking the host again.
    if (const auto cached = cache_.find(key); cached != cache_.end())
      return cached->second;
    if (const auto found = inFlight_.find(key); found != inFlight_.end()) {
      id = found->second.id;
      outcome = found->second.outcome;
    } else {
      // The first reader registers under the same lock as the lookup, so two threads cannot both
      // become owner of one read.
      id = nextRead_++;
      outcome = promise.get_future().share();
      inFlight_[key] = InFlight{id, outcome};
      owner = true;
    }
  }
  if (owner) {
    // Failures are captured rather than thrown here, so the entry is still removed and the promise
    // still fulfilled for the waiting readers.
    ReadOutcome result;
    try {
      const Json answer = invokeHostCommand(host, "desktop_secure_storage_get", Json{{"key", key}});
      const auto value = answer.is_object() ? answer.find("value") : answer.end();
      if (answer.is_object() && value != answer.end() && value->is_string())
        result.value = value->get<std::string>();
    } catch (...) {
      result.error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      const auto found = inFlight_.find(key);
      // A write or delete removes the entry, and the id tells this read from a later one for the
      // same key. A failure is not cached, so the next call asks the host again.
      if (found != inFlight_.end() && found->second.id == id) {
        inFlight_.erase(found);
        if (!result.error)
          cache_[key] = result.value;
      }
    }
    // Fulfilled after the cache update and outside the lock, because woken readers take the same
    // mutex in settle.
    promise.set_value(result);
  }
  return settle(key, outcome.get());
}

// What a reader answers once its read has finished: the read's value while it is current; the
// cached value once a write or delete replaced it; the failure only when nothing newer is known.
std::optional<std::string> SecureStorageClient::settle(const std::string& key,
                                                       const ReadOutcome& outcome) {
  std::lock_guard lock(mutex_);
  const auto cached = cache_.find(key);
  if (cached != cache_.end())
    return cached->second;
  if (outcome.error)
    std::rethrow_exception(outcome.error);
  return outcome.value;
}

void SecureStorageClient::store(const std::string& key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  // The new value and the removal of the running read happen under one lock, so that read cannot
  // overwrite the value afterwards.
  cache_[key] = std::move(value);
  inFlight_.erase(key);
}

void SecureStorageClient::setSecureItem(const std::string& key, const std::string& value) {
  // The host is written first; if it fails, the exception leaves the cache as it was.
  invokeHostCommand(bridge(), "desktop_secure_storage_set", Json{{"key", key}, {"value", value}});
  store(key, value);
}

void SecureStorageClient::deleteSecureItem(const std::string& key) {
  invokeHostCommand(bridge(), "desktop_secure_storage_delete", Json{{"key", key}});
  store(key, std::nullopt);
}

}  // namespace kestrova::app
