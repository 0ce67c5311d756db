#include "app/domain/chart/chart_migration.h"

#include <string>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/platform/database/handle_transaction.h"
#include "app/platform/schema/migrations.h"

namespace kestrova::app {
namespace {

bool chartInstalled(SqlExecutor& database) {
  return database.getFirstAsync("SELECT 1 AS installed FROM account_chart LIMIT 1").has_value();
}

// Whether an account is missing for one of the chart's own system roles (inventory accounting may
// add roles of its own; they do not count here).
bool systemRolesMissing(SqlDatabase& database) {
  std::string placeholders;
  SqlParams roles;
  for (const SystemRole& role : kChartSystemRoleCategories) {
    placeholders += placeholders.empty() ? "?" : ", ?";
    roles.emplace_back(std::string(role.role));
  }
  const std::optional<Json> row = database.getFirstAsync(
      "SELECT count(*) AS held FROM accounts WHERE system_role IN (" + placeholders + ")", roles);
  return row && (*row)["held"] != Json(roles.size());
}

}  // namespace

bool installChartWhereMissing(SqlDatabase& database) {
  // The migrations hold this handle for the whole open, so transactions are driven on it
  // directly, with the coordinator's rules for their savepoints and effects.
  if (chartInstalled(database)) {
    // Charts installed by earlier versions of this open lacked their system roles.
    if (systemRolesMissing(database)) {
      transactionOnHandle(database, WorkspaceIdentity{}, [](TransactionContext& context) {
        return restoreMissingSystemRoles(context);
      });
    }
    return false;
  }
  if (getPendingBusinessAccountingSetupMode(database))
    return false;
  return transactionOnHandle(database, WorkspaceIdentity{}, [](TransactionContext& context) {
    // Checked again inside the transaction: another page may have installed it meanwhile.
    if (chartInstalled(context))
      return false;
    provisionPersonalChart(context, defaultChartTemplate());
    return true;
  });
}

std::function<void(SqlDatabase& database, const MigrationOptions& options)>
makeWorkspaceMigrationsHook(RuntimeMigrationsConfig config) {
  auto schema = makeRuntimeMigrationsHook(std::move(config));
  return [schema = std::move(schema)](SqlDatabase& database, const MigrationOptions& options) {
    schema(database, options);
    installChartWhereMissing(database);
  };
}

DatabaseRuntimeHooks workspaceDatabaseHooks(RuntimeMigrationsConfig config) {
  DatabaseRuntimeHooks hooks;
  hooks.runMigrations = makeWorkspaceMigrationsHook(std::move(config));
  hooks.ensureAccountingInitialized = makeEnsureAccountingInitializedHook();
  return hooks;
}

}  // namespace kestrova::app
