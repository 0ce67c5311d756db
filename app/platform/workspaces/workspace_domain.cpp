/*
 * Forwards the workspace code's questions about charts, currencies and account numbers to the
 * domain modules. Apart from the template search and the null check on the sync queue, the
 * functions hold no rules of their own.
 */
#include "app/platform/workspaces/workspace_domain.h"

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_migration.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

bool chartTemplateExists(const std::string& key, int64_t version) {
  for (const ChartTemplate* chart : chartTemplates()) {
    if (chart->key == key && chart->version == version)
      return true;
  }
  return false;
}

void provisionBusinessChart(TransactionContext& context, const std::string& key, int64_t version) {
  // The lookup takes an int, so the version must fit in one; chartTemplateExists compares the full
  // 64-bit value.
  provisionWorkspaceChart(context, getChartTemplate(key, static_cast<int>(version)));
}

bool workspaceChartComplete(SqlExecutor& executor) {
  return isWorkspaceChartComplete(executor);
}

bool baseCurrencyLocked(SqlExecutor& executor) {
  return isBaseCurrencyLocked(executor);
}

std::string normalizeSupportedCurrency(const std::string& code) {
  return getCurrencyMetadata(code).code;
}

std::string resolveCashAccountNumber(SqlExecutor& executor, int64_t moneyAccountId) {
  return resolveMoneyAccountNumber("cash", "", moneyAccountId, executor);
}

void captureMoneyAccount(TransactionContext& executor, SyncQueue* sync, const std::string& syncId) {
  if (sync == nullptr)
    return;
  sync->enqueueUpsert(executor, "money_accounts", syncId);
}

void initializeWorkspaceAccounting(SqlDatabase& database) {
  // The chart is installed first, so the accounting hook, which is built and called at once, runs
  // on a database where installation has already been attempted.
  installChartWhereMissing(database);
  makeEnsureAccountingInitializedHook()(database);
}

}  // namespace kestrova::app
