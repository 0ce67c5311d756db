#include "app/platform/schema/migrations.h"

#include <set>

#include "app/platform/schema/current_schema.h"
#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/migration_steps.h"
#include "app/platform/schema/table_rebuild.h"

namespace kestrova::app {

namespace {

constexpr const char* kOldRoleCheck = "role IN ('master', 'slave')";
constexpr const char* kNewRoleCheck = "role IN ('owner', 'staff')";

std::set<std::string> recordedMigrations(MigrationDatabase& database) {
  std::set<std::string> names;
  for (const auto& row : database.query("SELECT name FROM __migrations"))
    names.insert(asText(row.at(0)));
  return names;
}

void recordMigration(MigrationDatabase& database, std::string_view name) {
  database.query("INSERT INTO __migrations (name) VALUES (?1)", {std::string(name)});
}

void rollbackQuietly(MigrationDatabase& database) {
  try {
    database.execute("ROLLBACK");
  } catch (...) {
    // The failure that got us here is the one worth reporting; SQLite may already have rolled
    // the transaction back on its own.
  }
}

// The money format marker and its migration record exist together or not at all.
void assertMoneyMarkerConsistent(MigrationDatabase& database,
                                 const std::set<std::string>& recorded) {
  const bool recordedName = recorded.count(std::string(kMoneyStorageScaleMigration)) > 0;
  const bool hasTable = tableExists(database, "__money_format");
  if (recordedName && !hasTable)
    throw SchemaError(std::string(kMoneyMarkerWithoutFormat));
  if (hasTable && !recordedName)
    throw SchemaError(std::string(kMoneyFormatWithoutMarker));
}

void createFreshDatabase(MigrationDatabase& database, const RunMigrationsOptions& options) {
  runInMigrationTransaction(database, false, false, {}, [&] {
    createCurrentSchema(database);
    seedFreshDatabase(database, options);
    for (const auto name : migrationNames())
      recordMigration(database, name);
  });
}

// The old role names mapped to the new ones; any other value is kept.
std::string mappedRole(const std::string& column) {
  return "CASE " + column + " WHEN 'master' THEN 'owner' WHEN 'slave' THEN 'staff' ELSE " + column +
         " END";
}

}  // namespace

std::string_view setupModeName(BusinessAccountingSetupMode mode) {
  return mode == BusinessAccountingSetupMode::Create ? "create" : "join";
}

std::optional<BusinessAccountingSetupMode> parseSetupMode(std::string_view text) {
  if (text == "create")
    return BusinessAccountingSetupMode::Create;
  if (text == "join")
    return BusinessAccountingSetupMode::Join;
  return std::nullopt;
}

bool tableExists(MigrationDatabase& database, std::string_view table) {
  return !database
              .query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                     {std::string(table)})
              .empty();
}

void assertSupportedMoneyFormat(MigrationDatabase& database) {
  if (!tableExists(database, "__money_format"))
    return;
  // One column: adapters over the host give columns in name order, not select order.
  const auto rows = database.query(
      "SELECT format_version IS 1 AND storage_decimals IS 4 FROM __money_format WHERE id = 1");
  const bool supported = !rows.empty() && rows[0][0] == SqlValue(std::int64_t{1});
  if (!supported)
    throw SchemaError(std::string(kUnsupportedMoneyFormat));
}

void deferBusinessAccountingSetup(MigrationDatabase& database, BusinessAccountingSetupMode mode) {
  database.query(
      "INSERT INTO business_accounting_setup (id, mode) VALUES (1, ?1) "
      "ON CONFLICT (id) DO UPDATE SET mode = excluded.mode WHERE business_id IS NULL",
      {std::string(setupModeName(mode))});
}

std::optional<BusinessAccountingSetupMode> getPendingBusinessAccountingSetupMode(
    MigrationDatabase& database) {
  if (!tableExists(database, "business_accounting_setup"))
    return std::nullopt;
  const auto rows = database.query(
      "SELECT mode FROM business_accounting_setup WHERE id = 1 AND business_id IS NULL");
  if (rows.empty() || isNull(rows[0][0]))
    return std::nullopt;
  return parseSetupMode(asText(rows[0][0]));
}

void assertNoForeignKeyViolations(MigrationDatabase& database, std::string_view message) {
  if (!database.query("PRAGMA foreign_key_check").empty())
    throw SchemaError(std::string(message));
}

void runInMigrationTransaction(MigrationDatabase& database, bool beginImmediate,
                               bool foreignKeysOff, std::string_view foreignKeyCheckMessage,
                               const std::function<void()>& body) {
  // The pragma is a no-op inside a transaction, so it is switched before BEGIN.
  if (foreignKeysOff)
    database.execute("PRAGMA foreign_keys = OFF");
  try {
    database.execute(beginImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      body();
      if (!foreignKeyCheckMessage.empty())
        assertNoForeignKeyViolations(database, foreignKeyCheckMessage);
      database.execute("COMMIT");
    } catch (...) {
      rollbackQuietly(database);
      throw;
    }
  } catch (...) {
    if (foreignKeysOff)
      database.execute("PRAGMA foreign_keys = ON");
    throw;
  }
  if (foreignKeysOff)
    database.execute("PRAGMA foreign_keys = ON");
}

std::vector<std::string> repairLegacyRoles(MigrationDatabase& database) {
  std::vector<std::string> repaired;
  for (const std::string table : {"sync_state", "business_context_state"}) {
    if (storedCreateStatement(database, table).find(kOldRoleCheck) == std::string::npos)
      continue;
    TableRebuild rebuild;
    rebuild.table = table;
    rebuild.rewrite = [](const std::string& create) {
      std::string next = create;
      for (auto at = next.find(kOldRoleCheck); at != std::string::npos;
           at = next.find(kOldRoleCheck))
        next.replace(at, std::string(kOldRoleCheck).size(), kNewRoleCheck);
      return next;
    };
    rebuild.columnValues["role"] = mappedRole("role");
    if (table == "business_context_state")
      rebuild.columnValues["role_label"] = mappedRole("role_label");
    runInMigrationTransaction(database, true, true, {}, [&] { rebuildTable(database, rebuild); });
    repaired.push_back(table);
  }
  return repaired;
}

MigrationReport runMigrations(MigrationDatabase& database, const RunMigrationsOptions& options) {
  return runMigrations(database, options, findMigrationStep);
}

MigrationReport runMigrations(MigrationDatabase& database, const RunMigrationsOptions& options,
                              const MigrationStepLookup& findStep) {
  MigrationReport report;
  assertSupportedMoneyFormat(database);
  database.execute("PRAGMA foreign_keys = ON");
  database.execute("PRAGMA journal_mode = WAL");
  database.execute(
      "CREATE TABLE IF NOT EXISTS __migrations ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "name TEXT NOT NULL UNIQUE, "
      "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  std::set<std::string> recorded = recordedMigrations(database);
  assertMoneyMarkerConsistent(database, recorded);

  if (recorded.count(std::string(kInitialSchemaMigration)) == 0) {
    if (options.requireExistingSchema)
      throw BusinessAccountingSetupPendingError();
    createFreshDatabase(database, options);
    report.createdFresh = true;
    recorded = recordedMigrations(database);
  }

  for (const auto name : migrationNames()) {
    if (recorded.count(std::string(name)) == 0) {
      const MigrationStep* step = findStep(name);
      if (step == nullptr) {
        throw SchemaError("Migration " + std::string(name) +
                          " cannot be applied by this version; open the database with the version "
                          "that created it");
      }
      runInMigrationTransaction(database, step->beginImmediate, step->foreignKeysOff,
                                step->foreignKeyCheckMessage, [&] {
                                  step->apply(database, options);
                                  recordMigration(database, name);
                                });
      report.appliedSteps.emplace_back(name);
    }
    if (name == kLegacyRoleRepairAfter)
      report.repairedRoleTables = repairLegacyRoles(database);
  }
  return report;
}

}  // namespace kestrova::app
