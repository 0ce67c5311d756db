// Creating and upgrading a workspace database.
//
// The runner works on a whole database handle (SqlDatabase): it sends its own BEGIN, COMMIT,
// ROLLBACK and PRAGMA statements through execAsync, and reads rows by column name.
//
// A database's state is the set of migration names recorded in __migrations. runMigrations
// creates a fresh database with the current schema, its seed rows and every name recorded in one
// transaction, and brings an existing database forward by running each unrecorded step in its own
// transaction: a failure rolls back that step only and stops the run, and the next run resumes
// there. It must have exclusive use of the database (no other connection writing).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/database/sql_types.h"
#include "app/platform/schema/schema_errors.h"

namespace kestrova {
class Clock;
}

namespace kestrova::app {

// The business a fresh workspace belongs to is being created or joined; until its accounting
// set-up completes, business_accounting_setup row 1 holds the mode and no business id.
enum class BusinessAccountingSetupMode { Create, Join };

std::string_view setupModeName(BusinessAccountingSetupMode mode);
std::optional<BusinessAccountingSetupMode> parseSetupMode(std::string_view text);

// The language of seeded names (the stored interface language when it is ar or en, else the
// system locale's).
enum class SeedLanguage { Arabic, English };

struct RunMigrationsOptions {
  // Refuse to create a fresh database (BusinessAccountingSetupPendingError instead).
  bool requireExistingSchema = false;
  std::optional<BusinessAccountingSetupMode> businessAccountingSetupMode;
  // false: no initial cash money account.
  bool seedMoneyAccount = true;
  // The workspace joins an existing business: its inventory method comes from the business.
  bool joiningBusiness = false;
  SeedLanguage seedLanguage = SeedLanguage::English;
  // Time of approval of the first inventory method revision; the system clock when null.
  const Clock* clock = nullptr;
};

// What one run did, for callers that report it.
struct MigrationReport {
  bool createdFresh = false;
  std::vector<std::string> appliedSteps;  // steps applied to an existing database, in order
  std::vector<std::string> repairedRoleTables;
};

// One step of an existing database's upgrade, applied when its name is not recorded. Steps are
// looked up by name (migration_steps.h); the runner owns the transaction around them.
struct MigrationStep {
  std::string_view name;
  std::function<void(SqlDatabase&, const RunMigrationsOptions&)> apply;
  bool beginImmediate = true;
  // For steps that rebuild referenced tables: foreign keys off around the transaction.
  bool foreignKeysOff = false;
  // When set, PRAGMA foreign_key_check must be empty before commit, else this message.
  std::string_view foreignKeyCheckMessage;
};

// Fails with the first failure; SchemaError for the fixed guard texts.
MigrationReport runMigrations(SqlDatabase& database, const RunMigrationsOptions& options = {});

// The same with the upgrade steps looked up through findStep (null: no step of that name), for
// tests of the runner itself.
using MigrationStepLookup = std::function<const MigrationStep*(std::string_view name)>;
MigrationReport runMigrations(SqlDatabase& database, const RunMigrationsOptions& options,
                              const MigrationStepLookup& findStep);

// When __money_format exists, row 1 must be (format 1, 4 storage decimals); else SchemaError
// "Unsupported database money format; open with a compatible app version".
void assertSupportedMoneyFormat(SqlDatabase& database);

// Records that the business accounting set-up of this workspace is pending in the given mode
// (row 1 inserted when missing; a pending row takes the new mode; a completed one is kept).
void deferBusinessAccountingSetup(SqlDatabase& database, BusinessAccountingSetupMode mode);

// The mode of a pending set-up: row 1 of business_accounting_setup while its business id is
// null; nothing when the table or the row is absent or the set-up has completed.
std::optional<BusinessAccountingSetupMode> getPendingBusinessAccountingSetupMode(
    SqlExecutor& database);

// Runs body in one transaction (BEGIN or BEGIN IMMEDIATE), optionally with foreign keys off
// around it and a foreign-key check before COMMIT; ROLLBACK on any failure, which is rethrown.
void runInMigrationTransaction(SqlDatabase& database, bool beginImmediate, bool foreignKeysOff,
                               std::string_view foreignKeyCheckMessage,
                               const std::function<void()>& body);

// Fails with SchemaError(message) when PRAGMA foreign_key_check returns any row.
void assertNoForeignKeyViolations(SqlDatabase& database, std::string_view message);

// Rebuilds sync_state and business_context_state when their stored definition still restricts
// role to the old 'master'/'slave' values: role becomes owner/staff, master -> owner and
// slave -> staff (also in role_label). Returns the tables it rebuilt.
std::vector<std::string> repairLegacyRoles(SqlDatabase& database);

}  // namespace kestrova::app
