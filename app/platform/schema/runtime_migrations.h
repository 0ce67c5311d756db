// The database runtime's migration hook (DatabaseRuntimeHooks::runMigrations) backed by the
// schema's runMigrations: the runtime opens the workspace database through the host and calls it
// once per open, before any other work.
#pragma once

#include <functional>

#include "app/platform/database/database_runtime.h"
#include "app/platform/schema/migrations.h"

namespace kestrova::app {

struct RuntimeMigrationsConfig {
  // The language of seeded names (the stored interface language, else the system locale's); read
  // only when a fresh database is created. Null: English.
  std::function<SeedLanguage()> seedLanguage;
  // Told what each run did (for diagnostics and the command line). Optional.
  std::function<void(const MigrationReport& report)> onReport;
  // Time of approval of the first inventory method revision; null: the system clock.
  const Clock* clock = nullptr;
};

// The hook to put in DatabaseRuntimeHooks::runMigrations. The runtime's setup mode ("create" or
// "join"; anything else fails with SchemaError) and requireExistingSchema pass through.
std::function<void(SqlDatabase& database, const MigrationOptions& options)>
makeRuntimeMigrationsHook(RuntimeMigrationsConfig config);

// The seed language from the language choice of the application ("ar" → Arabic, else English).
SeedLanguage seedLanguageFor(const std::string& language);

}  // namespace kestrova::app
