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

// Runs work in one immediate transaction of its own; work answers whether it changed anything.
// After-commit effects run once the COMMIT succeeded; any failure rolls back and propagates.
bool inImmediateTransaction(SqlDatabase& database,
                            const std::function<bool(MigrationTransactionContext&)>& work) {
  database.execAsync("BEGIN IMMEDIATE");
  MigrationTransactionContext context(database);
  bool changed = false;
  try {
    changed = work(context);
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
  return changed;
}

}  // namespace

bool installChartWhereMissing(SqlDatabase& database) {
  if (chartInstalled(database)) {
    // Charts installed by earlier versions of this open lacked their system roles.
    if (systemRolesMissing(database)) {
      inImmediateTransaction(database, [](MigrationTransactionContext& context) {
        return restoreMissingSystemRoles(context);
      });
    }
    return false;
  }
  SqlDatabaseMigrationAdapter adapter(database);
  if (getPendingBusinessAccountingSetupMode(adapter))
    return false;

  return inImmediateTransaction(database, [&](MigrationTransactionContext& context) {
    // Checked again inside the transaction: another page may have installed it meanwhile.
    if (chartInstalled(database))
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
