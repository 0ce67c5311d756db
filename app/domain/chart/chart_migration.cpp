#include "app/domain/chart/chart_migration.h"

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/platform/database/handle_transaction.h"
#include "app/platform/schema/migrations.h"

namespace kestrova::app {
namespace {

bool chartInstalled(SqlExecutor& database) {
  return database.getFirstAsync("SELECT 1 AS installed FROM account_chart LIMIT 1").has_value();
}

}  // namespace

bool installChartWhereMissing(SqlDatabase& database) {
  if (chartInstalled(database) || getPendingBusinessAccountingSetupMode(database))
    return false;
  // The migrations hold this handle for the whole open, so the transaction is driven on it
  // directly, with the coordinator's rules for its savepoints and effects.
  return transactionOnHandle(database, WorkspaceIdentity{}, [](TransactionContext& context) {
    // Checked again inside the transaction: another page may have installed it meanwhile.
    if (chartInstalled(context))
      return false;
    provisionChartTemplate(context, defaultChartTemplate());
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
