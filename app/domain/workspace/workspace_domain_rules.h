// The domain's answer to the platform's DomainRules seam: the chart of accounts, currency and
// money-account rules of the chart and money modules. Stateless: one object may serve any number
// of pages and threads.
#pragma once

#include "app/platform/domain_seams/domain_rules.h"

namespace kestrova::app {

class WorkspaceDomainRules final : public DomainRules {
 public:
  bool chartTemplateExists(const std::string& key, int64_t version) const override;
  void provisionBusinessChart(TransactionContext& context, const std::string& key,
                              int64_t version) const override;
  bool workspaceChartComplete(SqlExecutor& executor) const override;
  void initializeWorkspaceAccounting(SqlDatabase& database) const override;
  DatabaseRuntimeHooks workspaceDatabaseHooks(RuntimeMigrationsConfig config) const override;
  std::string normalizeSupportedCurrency(std::string_view code) const override;
  bool baseCurrencyLocked(SqlExecutor& executor) const override;
  void requireUnlockedBaseCurrency(SqlExecutor& executor) const override;
  std::string cashAccountNumber(SqlExecutor& executor, int64_t moneyAccountId) const override;
};

}  // namespace kestrova::app
