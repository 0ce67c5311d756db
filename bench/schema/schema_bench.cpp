// Workspace database creation and the per-open migration check, on real files.
//
// schema_create: runMigrations on a new file (schema, seeds, 126 names in one transaction)
//   against executing the same schema SQL alone in one transaction (the floor for creating it).
// schema_open: runMigrations on an up-to-date file, the cost paid on every workspace open,
//   against opening the file and reading the recorded names (the floor for knowing it is current).
#include <string>

#include "app/platform/database/direct_sqlite_connection.h"
#include "app/platform/schema/current_schema.h"
#include "app/platform/schema/migrations.h"
#include "bench/side_by_side.h"
#include "testing/temp_dir.h"

namespace {

using kestrova::app::DirectSqliteConnection;

constexpr int kCreateRounds = 20;
constexpr int kOpenRounds = 200;

}  // namespace

int main(int argc, char** argv) {
  kestrova::testing::TempDir folder;
  if (kestrova::bench::selected(argc, argv, "schema_create")) {
    int round = 0;
    const double ours = kestrova::bench::timeSeconds([&] {
      for (int i = 0; i < kCreateRounds; ++i) {
        DirectSqliteConnection database(folder.path() /
                                        ("ours-" + std::to_string(round++) + ".db"));
        kestrova::app::runMigrations(database);
      }
    });
    const double baseline = kestrova::bench::timeSeconds([&] {
      for (int i = 0; i < kCreateRounds; ++i) {
        DirectSqliteConnection database(folder.path() /
                                        ("plain-" + std::to_string(round++) + ".db"));
        database.execAsync("PRAGMA journal_mode = WAL");
        database.execAsync("BEGIN");
        kestrova::app::createCurrentSchema(database);
        database.execAsync("COMMIT");
      }
    });
    kestrova::bench::printComparison("schema_create", ours / kCreateRounds,
                                     baseline / kCreateRounds);
  }
  if (kestrova::bench::selected(argc, argv, "schema_open")) {
    const auto file = folder.path() / "current.db";
    {
      DirectSqliteConnection database(file);
      kestrova::app::runMigrations(database);
    }
    std::size_t sink = 0;
    const double ours = kestrova::bench::timeSeconds([&] {
      for (int i = 0; i < kOpenRounds; ++i) {
        DirectSqliteConnection database(file);
        sink += kestrova::app::runMigrations(database).appliedSteps.size();
      }
    });
    const double baseline = kestrova::bench::timeSeconds([&] {
      for (int i = 0; i < kOpenRounds; ++i) {
        DirectSqliteConnection database(file);
        sink += database.getAllAsync("SELECT name FROM __migrations").size();
      }
    });
    kestrova::bench::printComparison("schema_open", ours / kOpenRounds, baseline / kOpenRounds);
    return sink == 0 ? 1 : 0;
  }
  return 0;
}
