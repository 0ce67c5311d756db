// The domain rules that the platform's workspace and settings code relies on: the chart of
// accounts (templates, a business's first chart, completeness, installation when a workspace
// opens), currencies (supported codes, the base-currency lock) and money-account numbering. The
// domain implements this seam (WorkspaceDomainRules) and whoever builds a page passes it in, so
// the platform never includes the domain. Implementations are stateless and thread-safe; every
// function works in the caller's transaction or plain access, and fails with the domain's errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/database/database_runtime.h"
#include "app/platform/database/sql_types.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/schema/runtime_migrations.h"

namespace kestrova::app {

class DomainRules {
 public:
  virtual ~DomainRules() = default;

  // True when the chart template key@version exists.
  virtual bool chartTemplateExists(const std::string& key, int64_t version) const = 0;
  // Provisions a new business's first chart from the template (requires an empty accounts table).
  virtual void provisionBusinessChart(TransactionContext& context, const std::string& key,
                                      int64_t version) const = 0;
  // Every required node of the installed template has its account.
  virtual bool workspaceChartComplete(SqlExecutor& executor) const = 0;
  // The chart installed where missing, then the accounting check (on a whole database).
  virtual void initializeWorkspaceAccounting(SqlDatabase& database) const = 0;
  // The runtime hooks that open a workspace as the application does: the schema migrations with
  // the chart of accounts, and the accounting check. Other members are left for the caller.
  virtual DatabaseRuntimeHooks workspaceDatabaseHooks(RuntimeMigrationsConfig config) const = 0;

  // The code trimmed and upper-cased when it is a supported currency; MoneyError otherwise.
  virtual std::string normalizeSupportedCurrency(std::string_view code) const = 0;
  // True once accounting or inventory facts freeze the base currency.
  virtual bool baseCurrencyLocked(SqlExecutor& executor) const = 0;
  // Fails with CurrencySettingsError base_locked when the base currency is locked.
  virtual void requireUnlockedBaseCurrency(SqlExecutor& executor) const = 0;

  // The number of a cash money account's ledger: its current one, else the next free number.
  virtual std::string cashAccountNumber(SqlExecutor& executor, int64_t moneyAccountId) const = 0;
};

}  // namespace kestrova::app
