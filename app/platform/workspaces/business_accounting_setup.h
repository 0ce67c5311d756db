// The business accounting set-up of a workspace (row 1 of business_accounting_setup) and the
// initial money accounts.
//
// initializeBusinessAccountingSetup checks the workspace against the business's set-up and, when
// it is not yet initialised, installs the chart (create), or records the chart the business uses
// (join: the accounts arrive by synchronisation), sets the sale-shortage rule, the currency and
// country (set-up version 1), creates the initial cash account (create), checks foreign keys and
// records the set-up. Everything runs in the caller's transaction: a failure (BusinessSetupError
// with the fixed texts below, or the domain's own errors) leaves the caller to roll back, so
// nothing half-done survives.
//
// Not thread-safe beyond the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/workspaces/workspace_access_port.h"

namespace kestrova::app {

class SyncQueue;

namespace setup_text {
inline constexpr const char* kInvalidSetup = "Invalid business accounting setup";
inline constexpr const char* kChartDiffers =
    "The installed chart differs from the business accounting setup";
inline constexpr const char* kSavedSetupMismatch =
    "The saved business accounting setup does not match enrollment";
inline constexpr const char* kNotPrepared =
    "The local workspace was not prepared for this business setup";
inline constexpr const char* kHasActivity =
    "The local workspace already contains business activity";
inline constexpr const char* kUninitializedHasRecords =
    "An uninitialized workspace contains accounting records";
inline constexpr const char* kForeignKeys = "Business accounting setup failed foreign-key checks";
}  // namespace setup_text

class BusinessSetupError : public AppError {
 public:
  using AppError::AppError;
};

struct ChartTemplateRef {
  std::string key;
  int64_t version = 0;
  bool operator==(const ChartTemplateRef&) const = default;
};

struct BusinessAccountingSetup {
  int64_t version = 1;
  std::optional<std::string> country;       // two letters A-Z (trimmed, upper-cased)
  std::optional<std::string> baseCurrency;  // a supported currency
  ChartTemplateRef chartTemplate;
};

enum class AccountingSetupResult { Initialized, AlreadyInitialized };
// "initialized" / "already-initialized".
const char* accountingSetupResultName(AccountingSetupResult result);

// mode: "create" or "join". sync (optional) captures new or changed money accounts.
AccountingSetupResult initializeBusinessAccountingSetup(
    TransactionContext& context, int64_t businessId, const BusinessAccountingSetup& setup,
    const std::string& mode, const WorkspaceAccessPort& access, SyncQueue* sync = nullptr);

// A business created before set-ups were recorded: version 0, no country or currency, the chart
// general-trading version 2, mode "join".
AccountingSetupResult initializeLegacyBusinessAccountingSetup(TransactionContext& context,
                                                              int64_t businessId,
                                                              const WorkspaceAccessPort& access);

// The default cash account of the currency ("seed-money-account-cash-<code>", "Cash <CODE>",
// "صندوق <CODE>"): an existing account of that id (or of the upper-case id) is updated, else an
// untouched seeded default cash account is reused, else one is created. Works in the caller's
// transaction (or plain access statements on an exclusive connection). Returns its id.
int64_t setupInitialMoneyAccounts(TransactionContext& executor, const std::string& country,
                                  const std::string& currency, const DomainRules& rules,
                                  SyncQueue* sync = nullptr);

// The rows of PRAGMA foreign_key_check, read as a table function (allowed inside a transaction).
bool hasForeignKeyViolations(SqlExecutor& executor);

}  // namespace kestrova::app
