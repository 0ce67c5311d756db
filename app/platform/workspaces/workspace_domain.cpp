#include "app/platform/workspaces/workspace_domain.h"

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_migration.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/store/domain_services.h"
#include "app/domain/store/platform_sql_context.h"

namespace kestrova::app {

bool chartTemplateExists(const std::string& key, int64_t version) {
  for (const ChartTemplate* chart : chartTemplates()) {
    if (chart->key == key && chart->version == version)
      return true;
  }
  return false;
}

void provisionBusinessChart(TransactionContext& context, const std::string& key, int64_t version) {
  TransactionSqlContext sql(context);
  provisionWorkspaceChart(sql, getChartTemplate(key, static_cast<int>(version)));
}

bool workspaceChartComplete(SqlExecutor& executor) {
  ExecutorSqlContext sql(executor);
  return isWorkspaceChartComplete(sql);
}

bool baseCurrencyLocked(SqlExecutor& executor) {
  ExecutorSqlContext sql(executor);
  return isBaseCurrencyLocked(sql);
}

std::string normalizeSupportedCurrency(const std::string& code) {
  return getCurrencyMetadata(code).code;
}

std::string resolveCashAccountNumber(SqlExecutor& executor, int64_t moneyAccountId) {
  ExecutorSqlContext sql(executor);
  return resolveMoneyAccountNumber("cash", "", moneyAccountId, sql);
}

void captureMoneyAccount(SqlExecutor& executor, SyncQueue* sync, const std::string& syncId) {
  if (sync == nullptr)
    return;
  ExecutorSqlContext sql(executor);
  sync->enqueueUpsert(sql, "money_accounts", syncId);
}

void initializeWorkspaceAccounting(SqlDatabase& database) {
  installChartWhereMissing(database);
  makeEnsureAccountingInitializedHook()(database);
}

}  // namespace kestrova::app
