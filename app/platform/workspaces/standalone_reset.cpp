#include "app/platform/workspaces/standalone_reset.h"

#include "app/platform/database/handle_transaction.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/sql_time.h"
#include "app/platform/workspaces/business_accounting_setup.h"

namespace kestrova::app {
namespace {

// Opens the workspace database, runs work, and always closes it again.
void withOpenDatabase(DesktopDatabaseClient& client, const std::string& name,
                      const std::function<void(DesktopDatabaseHandle&)>& work) {
  const auto handle = client.openDesktopDatabaseAsync(name);
  try {
    work(*handle);
  } catch (...) {
    // A failure to close is swallowed here so that the caller sees the error from work; on the
    // normal path below a close failure does reach the caller.
    try {
      handle->closeAsync();
    } catch (...) {
    }
    throw;
  }
  handle->closeAsync();
}

}  // namespace

void StandaloneResetRecovery::checkpoint(std::string_view step) const {
  if (seams_.checkpoint)
    seams_.checkpoint(step);
}

// The record goes last: if the run stops between the two removals, the next recovery still finds
// phase "complete" and calls this again.
void StandaloneResetRecovery::finish(const AccountProfile& profile) {
  local_.remove("workspace-navigation:v1:" + profile.id + ":personal");
  local_.remove(standaloneResetKey(profile.id));
}

void StandaloneResetRecovery::recover(const AccountProfile& profile) {
  auto record = readStandaloneResetRecord(local_, profile.id);
  if (!record)
    return;
  if (record->accountId != profile.id || record->databaseName != profile.databaseName ||
      record->installId != profile.installId)
    throw StandaloneResetError(kStandaloneResetChanged, "changed");
  if (record->phase == "complete") {
    finish(profile);
    return;
  }
  if (record->phase == "media") {
    withOpenDatabase(client_, profile.databaseName, [&](DesktopDatabaseHandle&) {
      if (seams_.removeMedia)
        seams_.removeMedia(profile);
    });
    // Moved on only after the media is gone and the database is closed. A stop before the write
    // runs removeMedia a second time, so that callback must tolerate media already removed.
    record->phase = "database";
    writeStandaloneResetRecord(local_, *record);
    checkpoint("media");
  }
  // Reached from both "media" and "database". A failure inside leaves the phase at "database", and
  // the next recovery starts again by deleting the file, so the steps within need not cope with a
  // half-built database.
  rebuildDatabase(profile, *record);
  // Stored before the clean-up, so a stop in finish does not lead to another rebuild of the
  // finished database.
  record->phase = "complete";
  writeStandaloneResetRecord(local_, *record);
  finish(profile);
}

void StandaloneResetRecovery::rebuildDatabase(const AccountProfile& profile,
                                              const StandaloneResetRecord& record) {
  client_.invoke("desktop_sqlite_reset", Json{{"databaseName", profile.databaseName}});
  checkpoint("reset");
  withOpenDatabase(client_, profile.databaseName, [&](DesktopDatabaseHandle& database) {
    RunMigrationsOptions options;
    options.seedMoneyAccount = false;
    options.seedLanguage =
        migrations_.seedLanguage ? migrations_.seedLanguage() : SeedLanguage::English;
    options.clock = migrations_.clock;
    runMigrations(database, options);
    checkpoint("migrated");

    const auto& settings = record.settings;
    transactionOnHandle(database, WorkspaceIdentity{}, [&](TransactionContext& context) {
      context.runAsync(
          "UPDATE app_settings SET currency = ?, business_country = ?, business_name = ?, "
          "business_address = ?, business_phone = ?, enabled_currencies_json = ?, "
          "allow_sale_shortage = 0, updated_at = " KESTROVA_SQL_NOW " WHERE id = 1",
          {settings.currency, settings.businessCountry, settings.businessName,
           settings.businessAddress, settings.businessPhone,
           settings.enabledCurrenciesJson ? Json(*settings.enabledCurrenciesJson) : Json()});
    });
    checkpoint("settings");

    rules_.initializeWorkspaceAccounting(database);
    checkpoint("accounting");

    transactionOnHandle(database, WorkspaceIdentity{}, [&](TransactionContext& context) {
      setupInitialMoneyAccounts(context, settings.businessCountry, settings.currency, rules_);
    });
    checkpoint("money-accounts");

    if (!database.getAllAsync("PRAGMA foreign_key_check").empty())
      throw AppError(kFreshWorkspaceBroken);
  });
}

}  // namespace kestrova::app
