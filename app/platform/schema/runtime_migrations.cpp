/*
 * Adapts the database runtime's options to those of runMigrations and passes the resulting report
 * on to the configured callback.
 */
#include "app/platform/schema/runtime_migrations.h"

namespace kestrova::app {

std::function<void(SqlDatabase& database, const MigrationOptions& options)>
makeRuntimeMigrationsHook(RuntimeMigrationsConfig config) {
  // The closure owns the configuration, but the clock stays a borrowed pointer that must outlive
  // the hook.
  return [config = std::move(config)](SqlDatabase& database, const MigrationOptions& options) {
    RunMigrationsOptions run;
    run.requireExistingSchema = options.requireExistingSchema;
    // An absent mode stays unset; an unknown one throws before the database is touched.
    if (options.setupMode) {
      run.businessAccountingSetupMode = parseSetupMode(*options.setupMode);
      if (!run.businessAccountingSetupMode)
        throw SchemaError("Unknown business accounting setup mode: " + *options.setupMode);
    }
    run.seedLanguage = config.seedLanguage ? config.seedLanguage() : SeedLanguage::English;
    run.clock = config.clock;
    // A failed run throws here, so onReport hears only of completed runs.
    const MigrationReport report = runMigrations(database, run);
    if (config.onReport)
      config.onReport(report);
  };
}

SeedLanguage seedLanguageFor(const std::string& language) {
  return language == "ar" ? SeedLanguage::Arabic : SeedLanguage::English;
}

}  // namespace kestrova::app
