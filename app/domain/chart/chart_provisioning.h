// Installing the chart of accounts in a workspace database, and the checks that it is complete.
//
// All functions work inside the caller's transaction (SqlExecutor: its TransactionContext); a
// failure leaves the caller to roll back, so no half-installed chart survives. Failures are
// ChartTemplateError with the fixed texts below, or BusinessAccountingSetupPendingError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/domain/chart/chart_template.h"
#include "app/platform/database/database_errors.h"
#include "app/platform/database/sql_types.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// The installed template (account_chart row 1), if any.
struct InstalledChart {
  std::string templateKey;
  int64_t templateVersion = 0;
};
std::optional<InstalledChart> installedChart(SqlExecutor& sql);

// Legacy names by account code (locale → name), used to recognise default names.
using LegacyAccountNames = std::map<std::string, LocalizedNames>;
// The legacy names of kBaseAccounts.
LegacyAccountNames baseAccountLegacyNames();

// Installs the template's required nodes as accounts (insert, or update on the same code), keeps
// names users changed, attaches parentless custom accounts to their category's root, places and
// numbers the ledgers of money accounts under their liquidity groups, and records the template.
// Deferred while the workspace is joining a business (its chart comes from the business).
// Installing another template or version over an installed one fails "Changing an installed chart
// requires an explicit migration"; the same one again changes nothing.
void provisionChartTemplate(SqlExecutor& sql, const ChartTemplate& chart,
                            const LegacyAccountNames& legacyNames = baseAccountLegacyNames());

// A new business's first chart: requires an empty `accounts` table, then provisionPersonalChart.
void provisionWorkspaceChart(SqlExecutor& sql, const ChartTemplate& chart);

// The chart of a workspace of its own, installed when it is opened: provisions (accounts already
// present, such as the seeded cash account's ledger, are kept as provisionChartTemplate keeps
// them) and writes the four inventory system roles onto their accounts.
void provisionPersonalChart(SqlExecutor& sql, const ChartTemplate& chart);

// Workspaces whose chart was installed without its system roles: writes each role of the installed
// template onto its node's account when that account has none and no account holds the role.
// Returns whether it wrote any; nothing without an installed chart.
bool restoreMissingSystemRoles(SqlExecutor& sql);

// The chart must be installed and name a known template; otherwise
// BusinessAccountingSetupPendingError while a set-up is pending, else
// "Accounting chart is missing; database migration must initialize it".
void ensureChartInitialized(SqlExecutor& sql);
inline void ensureAccountingInitialized(SqlExecutor& sql) {
  ensureChartInitialized(sql);
}

// The runtime's accounting initialisation hook (DatabaseRuntimeHooks::ensureAccountingInitialized):
// ensureAccountingInitialized over the opened database's plain access.
std::function<void(SqlDatabase& database)> makeEnsureAccountingInitializedHook();

// Every required node of the installed template has its account with the expected identity.
bool isWorkspaceChartComplete(SqlExecutor& sql);

// Inserts the sixteen legacy posting-role accounts; on a code conflict, names already stored win.
void seedBaseAccounts(SqlExecutor& sql);

// The id of the settlement-rounding account, created from the template when missing. Without an
// installed chart: nothing while a set-up is pending, else "Accounting chart is missing".
std::optional<int64_t> seedSettlementRoundingAccount(SqlExecutor& sql);

}  // namespace kestrova::app
