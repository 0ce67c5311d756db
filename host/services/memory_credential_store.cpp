/*
 * Keeps secrets in a mutex-guarded map, and separately wraps another store so that a hook runs
 * before each read, write or remove. If the hook throws, the exception passes through check and
 * the inner store is not called.
 */
#include "host/services/memory_credential_store.h"

namespace kestrova::host {

std::optional<std::string> MemoryCredentialStore::read(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return std::nullopt;
  return found->second;
}

void MemoryCredentialStore::write(const std::string& name, const std::string& secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[name] = secret;
}

bool MemoryCredentialStore::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // erase returns the number of entries removed, 0 or 1 for a map, so removing an unknown name
  // gives false.
  return entries_.erase(name) > 0;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void FaultInjectingCredentialStore::setHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void FaultInjectingCredentialStore::check(CredentialOperation operation, const std::string& name) {
  Hook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock but called outside it, so a hook may itself call setHook or use this
    // store without deadlock.
    hook = hook_;
  }
  // Without a hook the operation simply proceeds; calling an empty std::function would throw.
  if (hook)
    hook(operation, name);
}

std::optional<std::string> FaultInjectingCredentialStore::read(const std::string& name) {
  check(CredentialOperation::Read, name);
  return inner_->read(name);
}

void FaultInjectingCredentialStore::write(const std::string& name, const std::string& secret) {
  check(CredentialOperation::Write, name);
  inner_->write(name, secret);
}

bool FaultInjectingCredentialStore::remove(const std::string& name) {
  check(CredentialOperation::Remove, name);
  return inner_->remove(name);
}

}  // namespace kestrova::host
