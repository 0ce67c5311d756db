// A workspace profile as the registry keeps it, its fixed texts and the names it generates.
//
// A profile is kept as JSON in local storage (members id, label, color, icon, installId,
// databaseName, activationState, businessId, createdAt, lastUsedAt). fromJson checks every member
// and fails with AccountRegistryError naming the member; nothing is guessed for a damaged profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/database/database_runtime.h"
#include "app/platform/error_text.h"
#include "base/clock.h"
#include "base/json.h"

namespace kestrova::app {

namespace account_text {
inline constexpr const char* kAccountNotFound = "Account not found.";
inline constexpr const char* kActiveAccountCannotBeDeleted = "Active account cannot be deleted.";
inline constexpr const char* kActivatedAccountCannotBeDeleted =
    "Activated account cannot be deleted.";
inline constexpr const char* kActiveAccountNotInitialized = "Active account is not initialized.";
}  // namespace account_text

// Every failure of the registry and the workspace store.
class AccountRegistryError : public AppError {
 public:
  using AppError::AppError;
};

// The texts of AccountRegistryError in English and Arabic (found by the English text).
std::span<const ErrorText> workspaceErrorTexts();

inline constexpr std::array<const char*, 6> kAccountPalette = {"#0F766E", "#C2410C", "#1D4ED8",
                                                               "#A21CAF", "#15803D", "#B91C1C"};
inline constexpr const char* kFirstDatabaseName = "doviklite.db";
inline constexpr const char* kDraftState = "draft";
inline constexpr const char* kActivatedState = "activated";

struct AccountProfile {
  std::string id;
  std::string label;
  std::string color;
  std::optional<std::string> icon;
  std::string installId;
  std::string databaseName;
  std::string activationState = kDraftState;
  std::optional<int64_t> businessId;
  std::string createdAt;
  std::string lastUsedAt;

  bool activated() const { return activationState == kActivatedState; }
  // What the database runtime needs of the active workspace.
  WorkspaceProfile toWorkspaceProfile(bool standaloneResetPending) const;

  Json toJson() const;
  static AccountProfile fromJson(const Json& value);
  bool operator==(const AccountProfile&) const = default;
};

// "acct-" + milliseconds since the epoch in base 36 + "-" + 6 random base-36 characters.
std::string newAccountId(const Clock& clock);
// "qvo-" + milliseconds since the epoch in base 36 + "-" + 8 random base-36 characters.
std::string newInstallId(const Clock& clock);
// "qvo-" + a random UUID (the installation's own id, created once).
std::string newInstallationId();
// "doviklite-account-" + id + ".db".
std::string accountDatabaseName(std::string_view accountId);
// "Account " + (position + 1).
std::string defaultAccountLabel(std::size_t position);
// The palette entry of a position (the palette repeats).
std::string paletteColor(std::size_t position);
// Lower-case base 36 of a non-negative number.
std::string base36(int64_t value);

}  // namespace kestrova::app
