#include "app/domain/workspace/workspace_domain_rules.h"

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_migration.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money_error.h"
#include "app/platform/settings/app_settings.h"

namespace kestrova::app {

// The settings row is created with the platform's default currency; it must be the money
// module's default, or a fresh workspace would start in a currency the rules do not expect.
static_assert(kDefaultAppCurrency == kDefaultCurrency);

bool WorkspaceDomainRules::chartTemplateExists(const std::string& key, int64_t version) const {
  for (const ChartTemplate* chart : chartTemplates()) {
    if (chart->key == key && chart->version == version)
      return true;
  }
  return false;
}

void WorkspaceDomainRules::provisionBusinessChart(TransactionContext& context,
                                                  const std::string& key, int64_t version) const {
  provisionWorkspaceChart(context, getChartTemplate(key, static_cast<int>(version)));
}

bool WorkspaceDomainRules::workspaceChartComplete(SqlExecutor& executor) const {
  return isWorkspaceChartComplete(executor);
}

void WorkspaceDomainRules::initializeWorkspaceAccounting(SqlDatabase& database) const {
  installChartWhereMissing(database);
  makeEnsureAccountingInitializedHook()(database);
}

DatabaseRuntimeHooks WorkspaceDomainRules::workspaceDatabaseHooks(
    RuntimeMigrationsConfig config) const {
  return app::workspaceDatabaseHooks(std::move(config));
}

std::string WorkspaceDomainRules::normalizeSupportedCurrency(std::string_view code) const {
  return getCurrencyMetadata(code).code;
}

bool WorkspaceDomainRules::baseCurrencyLocked(SqlExecutor& executor) const {
  return isBaseCurrencyLocked(executor);
}

void WorkspaceDomainRules::requireUnlockedBaseCurrency(SqlExecutor& executor) const {
  if (isBaseCurrencyLocked(executor))
    throw CurrencySettingsError(CurrencySettingsErrorCode::BaseLocked);
}

std::string WorkspaceDomainRules::cashAccountNumber(SqlExecutor& executor,
                                                    int64_t moneyAccountId) const {
  return resolveMoneyAccountNumber("cash", "", moneyAccountId, executor);
}

}  // namespace kestrova::app
