// The credential store behind secure storage: one secret text per entry name.
//
// An implementation keeps entries of one service ("com.kestrova.doviklite"), each known by its
// name (the secure-storage item key or a chunk key). Names reach the store already checked.
// Operations throw CredentialStoreError: Kind::Access when the store itself cannot be reached or
// opened (no session bus, no secret service, an unusable folder, an unknown configuration),
// Kind::Failure when the store answered but the operation failed. Implementations are
// thread-safe; callers serialise work on one name themselves.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova::host {

inline constexpr const char* kCredentialService = "com.kestrova.doviklite";

class CredentialStoreError : public std::runtime_error {
 public:
  enum class Kind { Access, Failure };
  CredentialStoreError(Kind kind, const std::string& text)
      : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's secret, or nullopt when there is no entry.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  // Creates or replaces the entry.
  virtual void write(const std::string& name, const std::string& secret) = 0;
  // Deletes the entry; false when there was none.
  virtual bool remove(const std::string& name) = 0;
};

// Every operation fails with Kind::Access and the given reason: the configured store cannot be
// used, and nothing else is ever tried in its place.
class UnavailableCredentialStore final : public CredentialStore {
 public:
  explicit UnavailableCredentialStore(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> read(const std::string&) override { fail(); }
  void write(const std::string&, const std::string&) override { fail(); }
  bool remove(const std::string&) override { fail(); }

 private:
  [[noreturn]] void fail() const {
    throw CredentialStoreError(CredentialStoreError::Kind::Access, reason_);
  }
  std::string reason_;
};

}  // namespace kestrova::host
