#include "app/platform/schema/migrations.h"

#include <set>

#include "app/platform/database/sql_helpers.h"
#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/current_schema.h"
#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/migration_steps.h"
#include "app/platform/schema/table_rebuild.h"

namespace kestrova::app {

namespace {

// Matched character for character against the stored CREATE statement, so a check written with
// other spacing or quoting is not found.
constexpr const char* kOldRoleCheck = "role IN ('master', 'slave')";
constexpr const char* kNewRoleCheck = "role IN ('owner', 'staff')";

std::set<std::string> recordedMigrations(SqlDatabase& database) {
  std::set<std::string> names;
  for (const auto& row : database.getAllAsync("SELECT name FROM __migrations"))
    names.insert(textMember(row, "name"));
  return names;
}

// The name column is UNIQUE, so recording a name twice fails and takes the surrounding transaction
// down with it.
void recordMigration(SqlDatabase& database, std::string_view name) {
  database.runAsync("INSERT INTO __migrations (name) VALUES (?1)", {std::string(name)});
}

void rollbackQuietly(SqlDatabase& database) {
  try {
    database.execAsync("ROLLBACK");
  } catch (...) {
    // The failure that got us here is the one worth reporting; SQLite may already have rolled
    // the transaction back on its own.
  }
}

// The money format marker and its migration record exist together or not at all.
void assertMoneyMarkerConsistent(SqlDatabase& database, const std::set<std::string>& recorded) {
  const bool recordedName = recorded.count(std::string(kMoneyStorageScaleMigration)) > 0;
  const bool hasTable = tableExists(database, "__money_format");
  if (recordedName && !hasTable)
    throw SchemaError(std::string(kMoneyMarkerWithoutFormat));
  if (hasTable && !recordedName)
    throw SchemaError(std::string(kMoneyFormatWithoutMarker));
}

// Schema, seeds and the full list of names commit together. After a failure no name is recorded,
// so the next run takes the fresh path again; after success the loop in runMigrations finds
// nothing left to apply.
void createFreshDatabase(SqlDatabase& database, const RunMigrationsOptions& options) {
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

// A database without the marker table passes, which lets an empty one through. Once the table
// exists, a missing row with id 1 is as unsupported as a different version or scale.
void assertSupportedMoneyFormat(SqlDatabase& database) {
  if (!tableExists(database, "__money_format"))
    return;
  const auto row = database.getFirstAsync(
      "SELECT storage_decimals, format_version FROM __money_format WHERE id = 1");
  const bool supported = row && (*row)["format_version"] == 1 && (*row)["storage_decimals"] == 4;
  if (!supported)
    throw SchemaError(std::string(kUnsupportedMoneyFormat));
}

// The WHERE clause limits the update to a row not yet tied to a business: a pending create can
// become join, but once business_id is set the stored mode stays.
void deferBusinessAccountingSetup(SqlDatabase& database, BusinessAccountingSetupMode mode) {
  database.runAsync(
      "INSERT INTO business_accounting_setup (id, mode) VALUES (1, ?1) "
      "ON CONFLICT (id) DO UPDATE SET mode = excluded.mode WHERE business_id IS NULL",
      {std::string(setupModeName(mode))});
}

// Returns nothing when the table or a pending row is missing, and also when the stored text is
// neither create nor join.
std::optional<BusinessAccountingSetupMode> getPendingBusinessAccountingSetupMode(
    SqlExecutor& database) {
  if (!tableExists(database, "business_accounting_setup"))
    return std::nullopt;
  const auto row = database.getFirstAsync(
      "SELECT mode FROM business_accounting_setup WHERE id = 1 AND business_id IS NULL");
  const std::optional<std::string> mode = row ? optionalTextMember(*row, "mode") : std::nullopt;
  return mode ? parseSetupMode(*mode) : std::nullopt;
}

void assertNoForeignKeyViolations(SqlDatabase& database, std::string_view message) {
  if (!database.getAllAsync("PRAGMA foreign_key_check").empty())
    throw SchemaError(std::string(message));
}

void runInMigrationTransaction(SqlDatabase& database, bool beginImmediate, bool foreignKeysOff,
                               std::string_view foreignKeyCheckMessage,
                               const std::function<void()>& body) {
  // The pragma is a no-op inside a transaction, so it is switched before BEGIN.
  if (foreignKeysOff)
    database.execAsync("PRAGMA foreign_keys = OFF");
  try {
    database.execAsync(beginImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      body();
      // Checked before COMMIT, so a violation throws while the step can still be rolled back. An
      // empty message means no check.
      if (!foreignKeyCheckMessage.empty())
        assertNoForeignKeyViolations(database, foreignKeyCheckMessage);
      database.execAsync("COMMIT");
    } catch (...) {
      rollbackQuietly(database);
      throw;
    }
  } catch (...) {
    if (foreignKeysOff)
      database.execAsync("PRAGMA foreign_keys = ON");
    throw;
  }
  if (foreignKeysOff)
    database.execAsync("PRAGMA foreign_keys = ON");
}

// Safe to repeat: a rebuilt table no longer contains the old check and is skipped. Each table has
// its own transaction, so the first stays repaired if the second fails.
std::vector<std::string> repairLegacyRoles(SqlDatabase& database) {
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
    // The rows need mapping along with the constraint, since a stored master would break the new
    // check.
    rebuild.columnValues["role"] = mappedRole("role");
    if (table == "business_context_state")
      rebuild.columnValues["role_label"] = mappedRole("role_label");
    runInMigrationTransaction(database, true, true, {}, [&] { rebuildTable(database, rebuild); });
    repaired.push_back(table);
  }
  return repaired;
}

MigrationReport runMigrations(SqlDatabase& database, const RunMigrationsOptions& options) {
  return runMigrations(database, options, findMigrationStep);
}

MigrationReport runMigrations(SqlDatabase& database, const RunMigrationsOptions& options,
                              const MigrationStepLookup& findStep) {
  MigrationReport report;
  assertSupportedMoneyFormat(database);
  database.execAsync("PRAGMA foreign_keys = ON");
  database.execAsync("PRAGMA journal_mode = WAL");
  database.execAsync(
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
    // Read again so that the loop below sees the names just recorded; with the old empty set it
    // would try to apply every step to the new schema.
    recorded = recordedMigrations(database);
  }

  for (const auto name : migrationNames()) {
    if (recorded.count(std::string(name)) == 0) {
      const MigrationStep* step = findStep(name);
      // Steps applied earlier in this run are already committed and stay in place when this
      // throws.
      if (step == nullptr) {
        throw SchemaError("Migration " + std::string(name) +
                          " cannot be applied by this version; open the database with the version "
                          "that created it");
      }
      runInMigrationTransaction(database, step->beginImmediate, step->foreignKeysOff,
                                step->foreignKeyCheckMessage, [&] {
                                  // The step and its record share one transaction, so a failed
                                  // step is tried again on the next run and a committed one is not
                                  // repeated.
                                  step->apply(database, options);
                                  recordMigration(database, name);
                                });
      report.appliedSteps.emplace_back(name);
    }
    // Outside the recorded check on purpose of order: the repair runs whether or not this name was
    // applied just now, and before any later step.
    if (name == kLegacyRoleRepairAfter)
      report.repairedRoleTables = repairLegacyRoles(database);
  }
  return report;
}

}  // namespace kestrova::app
