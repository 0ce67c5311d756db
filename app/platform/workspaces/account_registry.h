// The workspace registry: the workspace profiles and the active workspace in durable local
// storage, and each personal workspace's tokens in secure storage.
//
// Storage keys:
//   accounts.registry.v1          local   the list of profiles (JSON)
//   accounts.active_id.v1         local   the active workspace's id
//   identity.install_id.v1        local   the installation id ("qvo-" + UUID, created once)
//   token.account.<id>            secure  {"access", "refresh"} of a personal workspace
//   token / install_id            secure / local: the single-workspace layout that preceded the
//                                 registry, read once by initializeAccountRegistry, then removed
//   personal-profile.account.<id>, push-notifications.enabled.<id>,
//   push-notifications.registration.<id>   local, removed with the workspace
//
// Tokens live only in secure storage: without the host's credential store every token operation
// fails (SecureStorageClient's error) and nothing is written anywhere else.
//
// Failures are AccountRegistryError with the fixed texts of account_profile.h. A registry whose
// stored list is damaged fails every operation with "The workspace registry is damaged: ..." and
// is left as it is (never overwritten by a guess). A failing secure-storage call fails the
// operation before the registry changes.
//
// Thread-safe: mutations run one after another (one mutex); reads see a whole state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/services/secure_storage_client.h"
#include "app/platform/storage/local_storage.h"
#include "app/platform/workspaces/account_profile.h"

namespace kestrova::app {

namespace account_keys {
inline constexpr const char* kRegistry = "accounts.registry.v1";
inline constexpr const char* kActiveId = "accounts.active_id.v1";
inline constexpr const char* kInstallationId = "identity.install_id.v1";
inline constexpr const char* kTokenPrefix = "token.account.";
inline constexpr const char* kLegacyToken = "token";
inline constexpr const char* kLegacyInstallId = "install_id";
inline constexpr const char* kPersonalProfilePrefix = "personal-profile.account.";
inline constexpr const char* kPushEnabledPrefix = "push-notifications.enabled.";
inline constexpr const char* kPushRegistrationPrefix = "push-notifications.registration.";
}  // namespace account_keys

struct AccountTokens {
  std::string access;
  std::optional<std::string> refresh;
  bool operator==(const AccountTokens&) const = default;
};

struct DraftAccountOptions {
  std::optional<std::string> label;  // trimmed; empty or absent: "Account <n>"
  std::optional<std::string> color;  // "#RRGGBB"; absent: the palette entry of its position
  std::optional<std::string> icon;
};

struct AccountProfileChange {
  std::optional<std::string> label;  // trimmed; absent or empty: kept
  std::optional<std::string> color;  // absent: kept
  bool setIcon = false;              // false: the icon is kept
  std::optional<std::string> icon;   // the new icon when setIcon (nullopt clears it)
};

class AccountRegistry {
 public:
  AccountRegistry(LocalStoragePtr localStorage, SecureStorageClient& secureStorage,
                  std::shared_ptr<const Clock> clock);

  // Existing profiles: makes the stored active id valid (the first profile otherwise). No
  // profiles: creates the first workspace ("doviklite.db"; install id from the old layout or new;
  // `activated` when the old layout had tokens, which move to it) and removes the old keys.
  void initializeAccountRegistry();

  AccountProfile createDraftAccountProfile(const DraftAccountOptions& options);
  // The workspace of that business, or a new draft one with the given label and install id.
  AccountProfile ensureBusinessAccountProfile(int64_t businessId, const std::string& label,
                                              const std::string& installId);
  AccountProfile switchStoredActiveAccount(const std::string& id);
  AccountProfile markAccountActivated(const std::string& id);
  AccountProfile updateStoredAccountProfile(const std::string& id,
                                            const AccountProfileChange& change);
  // Refused for the active and for an activated workspace; removes its tokens, personal profile
  // and push settings.
  void deleteStoredDraftAccount(const std::string& id);
  // Removes the workspaces of those businesses and their tokens; when the active one goes, a draft
  // workspace becomes active (a new one when none is left). Returns the removed profiles.
  std::vector<AccountProfile> removeDeletedBusinessProfiles(
      const std::vector<int64_t>& businessIds);
  // Removes every token, personal profile and push setting, the old keys, the list and the active
  // id.
  void clearStoredAccountRegistry();

  AccountProfile requireStoredActiveAccountProfile() const;
  std::optional<AccountProfile> activeAccountProfile() const;
  std::optional<AccountProfile> findAccountProfile(const std::string& id) const;
  std::vector<AccountProfile> listAccountProfiles() const;
  std::optional<std::string> activeAccountId() const;
  // The installation id, created on first use.
  std::string installationId();

  // Tokens of a personal workspace (the workspace must exist: "Account not found.").
  std::optional<AccountTokens> readAccountTokens(const std::string& id);
  void writeAccountTokens(const std::string& id, const AccountTokens& tokens);
  void removeAccountTokens(const std::string& id);

  LocalStorage& localStorage() { return *local_; }
  const Clock& clock() const { return *clock_; }

 private:
  std::vector<AccountProfile> loadLocked() const;
  void saveLocked(const std::vector<AccountProfile>& profiles);
  std::string nowLocked() const;
  AccountProfile appendDraftLocked(std::vector<AccountProfile>& profiles,
                                   const DraftAccountOptions& options,
                                   std::optional<int64_t> businessId,
                                   std::optional<std::string> installId);
  void removeLocalTracesLocked(const std::string& id);

  LocalStoragePtr local_;
  SecureStorageClient& secure_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
};

// Tokens from their stored JSON text ({"access", "refresh"}); nullopt when absent or unusable.
std::optional<AccountTokens> parseAccountTokens(const std::optional<std::string>& stored);

}  // namespace kestrova::app
