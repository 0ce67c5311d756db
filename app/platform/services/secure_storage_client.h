// The secure-storage client of one page: texts by key in the host's credential store
// (desktop_secure_storage_get / _set / _delete), with a cache and shared in-flight reads.
//
// - A known value (null for a deleted key) is answered from the cache.
// - A second read of a key while one is in flight shares that read.
// - A read's result enters the cache only if that read is still the one registered for the key: a
//   write or delete in between cancels it, so a read started before a write never overwrites the
//   value written later (the read then answers the newer cached value). A failed read that is no
//   longer current answers the cached value instead of failing.
// - Without a host bridge every operation fails with "Desktop secure storage bridge is not
//   available in this runtime." (never a clear-text fallback).
// Thread-safe.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::app {

inline constexpr const char* kSecureStorageUnavailable =
    "Desktop secure storage bridge is not available in this runtime.";

class SecureStorageClient {
 public:
  explicit SecureStorageClient(HostBridgePtr bridge) : bridge_(std::move(bridge)) {}

  std::optional<std::string> getSecureItem(const std::string& key);
  void setSecureItem(const std::string& key, const std::string& value);
  void deleteSecureItem(const std::string& key);

 private:
  struct ReadOutcome {
    std::optional<std::string> value;
    std::exception_ptr error;
  };
  struct InFlight {
    uint64_t id;
    std::shared_future<ReadOutcome> outcome;
  };
  HostBridge& bridge();
  std::optional<std::string> settle(const std::string& key, const ReadOutcome& outcome);
  void store(const std::string& key, std::optional<std::string> value);

  HostBridgePtr bridge_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> cache_;
  std::map<std::string, InFlight> inFlight_;
  uint64_t nextRead_ = 1;
};

}  // namespace kestrova::app
