#include "app/domain/chart/chart_migration.h"

#include <exception>
#include <string>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/store/platform_sql_context.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/sql_database_migration_adapter.h"

namespace kestrova::app {
namespace {

// Statements of a whole database handle inside a transaction this file began: savepoints are
// plain SAVEPOINT statements, after-commit effects wait for the COMMIT.
class MigrationTransactionContext final : public SqlContext {
 public:
  explicit MigrationTransactionContext(SqlDatabase& database)
      : database_(database), statements_(database) {}

  SqlRunResult run(const std::string& sql, const Json& params) override {
    return statements_.run(sql, params);
  }
  std::optional<Json> first(const std::string& sql, const Json& params) override {
    return statements_.first(sql, params);
  }
  std::vector<Json> all(const std::string& sql, const Json& params) override {
    return statements_.all(sql, params);
  }
  void withSavepoint(const std::function<void(SqlContext&)>& work) override {
    const std::string name = "chart_migration_" + std::to_string(++savepoints_);
    database_.execAsync("SAVEPOINT " + name);
    try {
      work(*this);
    } catch (...) {
      database_.execAsync("ROLLBACK TO " + name);
      database_.execAsync("RELEASE " + name);
      throw;
    }
    database_.execAsync("RELEASE " + name);
  }
  void afterCommit(std::function<void()> effect) override { effects_.push_back(std::move(effect)); }

  std::vector<std::function<void()>> takeEffects() { return std::move(effects_); }

 private:
  SqlDatabase& database_;
  ExecutorSqlContext statements_;
  int savepoints_ = 0;
  std::vector<std::function<void()>> effects_;
};

bool chartInstalled(SqlDatabase& database) {
  return database.getFirstAsync("SELECT 1 AS installed FROM account_chart LIMIT 1").has_value();
}

}  // namespace

bool installChartWhereMissing(SqlDatabase& database) {
  if (chartInstalled(database))
    return false;
  SqlDatabaseMigrationAdapter adapter(database);
  if (getPendingBusinessAccountingSetupMode(adapter))
    return false;

  database.execAsync("BEGIN IMMEDIATE");
  MigrationTransactionContext context(database);
  try {
    // Checked again inside the transaction: another page may have installed it meanwhile.
    if (chartInstalled(database)) {
      database.execAsync("COMMIT");
      return false;
    }
    provisionChartTemplate(context, defaultChartTemplate());
    database.execAsync("COMMIT");
  } catch (...) {
    try {
      database.execAsync("ROLLBACK");
    } catch (...) {
      // The original failure matters more; the connection's reset recovers the rest.
    }
    throw;
  }
  for (auto& effect : context.takeEffects())
    effect();
  return true;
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
