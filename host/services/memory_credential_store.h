// Credential stores for tests: entries in memory, and a decorator that injects faults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "host/services/credential_store.h"

namespace kestrova::host {

// Entries in a map; nothing survives the object. Thread-safe.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& secret) override;
  bool remove(const std::string& name) override;

  // A copy of every entry (tests look at the stored form).
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

enum class CredentialOperation { Read, Write, Remove };

// Passes every operation to the inner store after asking the hook, which may throw
// CredentialStoreError (or anything else) to make that operation fail before it reaches the
// store. Thread-safe when the hook is.
class FaultInjectingCredentialStore final : public CredentialStore {
 public:
  using Hook = std::function<void(CredentialOperation operation, const std::string& name)>;

  explicit FaultInjectingCredentialStore(std::shared_ptr<CredentialStore> inner)
      : inner_(std::move(inner)) {}

  void setHook(Hook hook);

  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& secret) override;
  bool remove(const std::string& name) override;

 private:
  void check(CredentialOperation operation, const std::string& name);

  std::shared_ptr<CredentialStore> inner_;
  std::mutex mutex_;
  Hook hook_;
};

}  // namespace kestrova::host
