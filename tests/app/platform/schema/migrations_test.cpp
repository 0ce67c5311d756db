#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/document_number_order.h"
#include "app/platform/schema/migration_list.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/money_columns.h"
#include "app/platform/schema/schema_sources.h"
#include "app/platform/schema/table_catalogue.h"
#include "app/platform/schema/table_rebuild.h"
#include "base/clock.h"
#include "tests/app/platform/schema/schema_test_support.h"

namespace kestrova::app {
namespace {

using testing::column;
using testing::dump;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::scalar;
using testing::TestDatabase;
using testing::userTables;

// Runs body and returns the SchemaError's message, or "" when nothing was thrown.
template <typename Body>
std::string schemaErrorOf(Body body) {
  // Only SchemaError is turned into text. An exception of an unrelated type leaves this helper and
  // fails the test, so it can't pass for the expected refusal.
  try {
    body();
  } catch (const SchemaError& error) {
    return error.what();
  }
  return "";
}

TEST(FreshDatabase, HasEveryCatalogueTableAndRecordsEveryMigrationInOrder) {
  TestDatabase database;
  const MigrationReport report = runMigrations(database.db());
  EXPECT_TRUE(report.createdFresh);
  EXPECT_THAT(report.appliedSteps, IsEmpty());

  std::vector<std::string> expectedNames(migrationNames().begin(), migrationNames().end());
  EXPECT_EQ(expectedNames.size(), 137u);
  EXPECT_EQ(column(database.db(), "SELECT name FROM __migrations ORDER BY id"), expectedNames);

  std::set<std::string> expectedTables;
  for (const auto& table : tableCatalogue()) {
    if (!table.createdOnFirstUse)
      expectedTables.insert(std::string(table.name));
  }
  EXPECT_EQ(tableCatalogue().size(), 156u);
  EXPECT_EQ(expectedTables.size(), 153u);
  const auto tables = userTables(database.db());
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expectedTables);

  EXPECT_EQ(scalar(database.db(), "PRAGMA integrity_check"), "ok");
  EXPECT_THAT(database.db().getAllAsync("PRAGMA foreign_key_check"), IsEmpty());
  EXPECT_EQ(scalar(database.db(), "PRAGMA journal_mode"), "wal");
}

// Works on the SQL texts alone, without opening a database. Comparing two maps of table name to
// module catches errors in both directions: a table defined but not catalogued, one catalogued but
// not defined, and one defined in another module's file.
TEST(Catalogue, EveryTableIsDefinedByTheFileOfItsOwningModule) {
  // __migrations is the runner's own; first-use tables live in their own file.
  std::map<std::string, std::string> definedIn = {{"__migrations", "migrations"}};
  // Group 1 is the table name. Only this exact spelling with an unquoted name is recognised, so a
  // definition written in another way is missing from definedIn and shows up as a mismatch with
  // the catalogue.
  const std::regex create(R"(CREATE TABLE IF NOT EXISTS (\w+))");
  auto collect = [&](const std::vector<SchemaSource>& sources) {
    for (const auto& source : sources) {
      // The iterators point into this string, so it must be a named copy that lives through the
      // whole loop.
      const std::string sql(source.sql);
      for (std::sregex_iterator it(sql.begin(), sql.end(), create), end; it != end; ++it) {
        // emplace leaves an existing entry alone and returns false in second, which is how a
        // repeated definition is noticed. The entry for __migrations is there from the start, so a
        // source that defines that table fails here too.
        EXPECT_TRUE(definedIn.emplace((*it)[1].str(), std::string(source.module)).second)
            << (*it)[1].str() << " is defined twice";
      }
    }
  };
  collect(currentSchemaSources());
  collect(firstUseTableSources());
  std::map<std::string, std::string> catalogued;
  for (const auto& table : tableCatalogue()) {
    // First-use tables are compared under the module name "first_use" whatever module the
    // catalogue gives them, because their definitions come from the separate first-use sources.
    catalogued.emplace(std::string(table.name),
                       table.createdOnFirstUse ? "first_use" : std::string(table.module));
  }
  EXPECT_EQ(definedIn, catalogued);
}

// Executes the first-use sources on top of a migrated database. The result must be the whole
// catalogue with nothing extra, so a first-use source that creates an uncatalogued table fails as
// well.
TEST(FreshDatabase, FirstUseTablesCompleteTheCatalogue) {
  TestDatabase database;
  runMigrations(database.db());
  for (const auto& source : firstUseTableSources())
    database.db().execAsync(std::string(source.sql));
  std::set<std::string> expected;
  for (const auto& table : tableCatalogue())
    expected.insert(std::string(table.name));
  const auto tables = userTables(database.db());
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expected);
}

// Goes from the money column list to the schema. The opposite direction, from the schema's columns
// to their guards, is covered by EveryMoneyColumnOfTheSchemaIsGuarded, so a column missing from
// the list is noticed there and not here.
TEST(FreshDatabase, EveryListedMoneyColumnExists) {
  TestDatabase database;
  runMigrations(database.db());
  for (const auto& entry : moneyColumns()) {
    const auto columns = column(
        database.db(), "SELECT name FROM pragma_table_info('" + std::string(entry.table) + "')");
    for (const auto money : entry.columns) {
      EXPECT_NE(std::find(columns.begin(), columns.end(), std::string(money)), columns.end())
          << entry.table << "." << money;
    }
    // The two expected triggers are the insert guard and the update guard. In LIKE a bare
    // underscore matches any character, so the underscores of the fixed part are escaped to stand
    // for themselves.
    EXPECT_EQ(scalar(database.db(),
                     "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
                     "AND name LIKE 'money\\_safe\\_" +
                         std::string(entry.table) + "\\_%' ESCAPE '\\'"),
              "2")
        << entry.table;
  }
}

// Every column named *_minor of every table, as "table.column", found by reading the schema.
std::vector<std::string> schemaMoneyColumns(SqlDatabase& db) {
  return column(db,
                "SELECT m.name || '.' || p.name FROM sqlite_master AS m, pragma_table_info(m.name) "
                "AS p WHERE m.type = 'table' AND p.name LIKE '%\\_minor' ESCAPE '\\' "
                "ORDER BY 1");
}

// The money columns whose guards let an unsafe value in: each must refuse a fraction and a value
// beyond 2^53 - 1 on insert, and its table's update guard must watch it. Listed as
// "table.column: what went wrong".
std::vector<std::string> unguardedMoneyColumns(SqlDatabase& db) {
  // Guarded by payment_allocations' own settlement trigger, with its own text.
  const std::set<std::string> settlement = {
      "payment_allocations.current_settlement_base_amount_minor",
      "payment_allocations.rounding_base_amount_minor",
      "payment_allocations.rounding_target_amount_minor"};
  std::vector<std::string> faults;
  for (const std::string& name : schemaMoneyColumns(db)) {
    const std::string table = name.substr(0, name.find('.'));
    const std::string money = name.substr(name.find('.') + 1);
    // The settlement columns are refused with a different text, so the expected message is chosen
    // by column. Accepting either text for each column would hide a guard that is attached to the
    // wrong table.
    const std::string expected =
        settlement.count(name) ? "Invalid settlement money" : std::string(kUnsafeMoneyStorage);
    // 1.5 is the fraction. 9007199254740992 is 2^53, one more than the largest allowed value
    // 9007199254740991, and the next value is its negative. 'ten' is text that SQLite can't
    // convert to a number, so it reaches the guard as text.
    for (const std::string value : {"1.5", "9007199254740992", "-9007199254740992", "'ten'"}) {
      std::string error = "accepted";
      try {
        // The insert names a single column and leaves the rest to their defaults, so other
        // constraints of the table may object too. Only the guard's own message counts as a
        // refusal, which means the guard has to act before those constraints do.
        db.execAsync("INSERT INTO " + table + " (" + money + ") VALUES (" + value + ")");
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      // An insert that succeeds leaves error at "accepted", which doesn't contain the expected
      // text, so it is recorded in the same way as a refusal for some other reason.
      if (error.find(expected) == std::string::npos)
        faults.push_back(name + ": insert of " + value + " gave " + error);
    }
    // The update guard is checked by its stored text and not by running an update, which would
    // need a valid row in every table.
    const std::string updateGuard = settlement.count(name)
                                        ? "payment_allocations_settlement_money_update"
                                        : "money_safe_" + table + "_update";
    // The column in the trigger's "UPDATE OF a, b ON table" list (followed by "," or " ON").
    const std::string watched =
        scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = '" +
                       updateGuard + "' AND (sql LIKE '%UPDATE OF% " + money + ",%' OR sql LIKE " +
                       "'%UPDATE OF% " + money + " ON %')");
    if (watched != "1")
      faults.push_back(name + ": no update guard");
  }
  return faults;
}

TEST(FreshDatabase, EveryMoneyColumnOfTheSchemaIsGuarded) {
  TestDatabase database;
  runMigrations(database.db());
  for (const auto& source : firstUseTableSources())
    database.db().execAsync(std::string(source.sql));
  // Without this lower bound the next check would also pass if the query found no money columns at
  // all, since an empty list has no faults.
  EXPECT_GT(schemaMoneyColumns(database.db()).size(), 100u);
  EXPECT_THAT(unguardedMoneyColumns(database.db()), IsEmpty());
}

TEST(UpgradePath, ADatabaseWithTheOlderGuardsGetsEveryMoneyGuard) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  // As the shorter list left it: no guards on the accountant journals and the opening balances,
  // and the document lines' guards without their accounting amounts.
  db.execAsync(
      "DROP TRIGGER money_safe_accountant_journals_insert;"
      "DROP TRIGGER money_safe_accountant_journals_update;"
      "DROP TRIGGER money_safe_opening_balances_insert;"
      "DROP TRIGGER money_safe_opening_balances_update;"
      "DROP TRIGGER money_safe_invoice_items_insert;"
      "DROP TRIGGER money_safe_invoice_items_update;"
      "CREATE TRIGGER money_safe_invoice_items_insert BEFORE INSERT ON invoice_items "
      "WHEN typeof(NEW.unit_price_minor) != 'integer' BEGIN SELECT RAISE(ABORT, "
      "'Unsafe money storage'); END;"
      "CREATE TRIGGER money_safe_invoice_items_update BEFORE UPDATE OF unit_price_minor ON "
      "invoice_items WHEN typeof(NEW.unit_price_minor) != 'integer' BEGIN SELECT RAISE(ABORT, "
      "'Unsafe money storage'); END;"
      "DELETE FROM __migrations WHERE name = '123_money_column_guards'");
  // Proves that the set-up really removed guards. If the drops above stopped having an effect, the
  // final check would pass without the step having done anything.
  ASSERT_THAT(unguardedMoneyColumns(db), Not(IsEmpty()));
  const MigrationReport report = runMigrations(db);
  // Exactly one name is expected. The runner goes by the names recorded in __migrations, so
  // deleting that one row makes that one step pending and no other.
  EXPECT_THAT(report.appliedSteps, ElementsAre("123_money_column_guards"));
  EXPECT_THAT(unguardedMoneyColumns(db), IsEmpty());
}

TEST(UpgradePath, ProductsOfAnOlderDatabaseAreFoundThroughTheNewSearchIndex) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  // As the older schema left it: folded texts but no index.
  db.execAsync(
      "DROP TRIGGER products_search_index_insert;"
      "DROP TRIGGER products_search_index_delete;"
      "DROP TRIGGER products_search_index_update;"
      "DROP TABLE product_search_index;"
      "INSERT INTO products (sync_id, name, search_text) VALUES ('prd-1', 'Green tea', "
      "'green tea'), ('prd-2', 'Black tea', 'black tea');"
      "DELETE FROM __migrations WHERE name = '190_product_search_index'");
  const MigrationReport report = runMigrations(db);
  EXPECT_THAT(report.appliedSteps, ElementsAre("190_product_search_index"));
  // The fragment is put in double quotes so that MATCH takes it as one phrase and not as query
  // syntax. The inner query sorts the rowids to make the joined text stable, and coalesce turns
  // the NULL that group_concat gives for no hits into "".
  const auto found = [&](const std::string& fragment) {
    return scalar(db,
                  "SELECT coalesce(group_concat(rowid), '') FROM (SELECT rowid FROM "
                  "product_search_index WHERE product_search_index MATCH '\"" +
                      fragment + "\"' ORDER BY rowid)");
  };
  // Both products were inserted while the index and its triggers were gone, so finding them shows
  // that the step fills the index from existing rows and doesn't just create it.
  EXPECT_EQ(found("tea"), "1,2");
  // Later writes reach it through its triggers.
  db.execAsync("UPDATE products SET search_text = 'jasmine tea' WHERE sync_id = 'prd-1'");
  // The product's name is still 'Green tea', so no hit for "green" shows two things: the index
  // follows search_text and not the name, and the update removed the old entry as well as adding
  // the new one.
  EXPECT_EQ(found("green"), "");
  EXPECT_EQ(found("jasmine"), "1");
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
}

// Stored instants are compared as text, so every writer uses one form.
constexpr const char* kIsoInstant =
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z";
// Counts the schema objects whose stored SQL still mentions CURRENT_TIMESTAMP, which yields text
// like '2024-05-01 09:00:00'. Names that begin with two underscores, such as __migrations, are
// left out. The underscores are escaped because LIKE treats them as wildcards.
constexpr const char* kSchemaWritingOldInstants =
    "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE '\\_\\_%' ESCAPE '\\' AND "
    "sql LIKE '%CURRENT\\_TIMESTAMP%' ESCAPE '\\'";

// Inserts a rate without instants: the column defaults fill them in.
std::string defaultedRateInstants(SqlDatabase& db, const std::string& syncId) {
  db.runAsync(
      "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) VALUES "
      "(?1, '2024-05-01', 'USD', 'SYP', 13000)",
      {syncId});
  // GLOB must match the whole text and yields 1 or 0, so the result is "1" only when both instants
  // have the ISO form and "0" when either has another form.
  return scalar(db, "SELECT created_at GLOB '" + std::string(kIsoInstant) +
                        "' AND updated_at GLOB '" + kIsoInstant +
                        "' FROM exchange_rates WHERE sync_id = '" + syncId + "'");
}

TEST(FreshDatabase, EveryStoredInstantIsWrittenInTheIsoForm) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  for (const auto& source : firstUseTableSources())
    db.execAsync(std::string(source.sql));
  EXPECT_EQ(scalar(db, kSchemaWritingOldInstants), "0");
  EXPECT_EQ(defaultedRateInstants(db, "fxr-1"), "1");
  // The ledger trigger and the seeds write the same form.
  db.execAsync("UPDATE money_accounts SET names = '{\"en\":\"Till\"}'");
  // Counts the rows that break the rule, so the check needs no knowledge of how many accounts are
  // linked to money accounts.
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM accounts WHERE money_account_id IS NOT NULL AND "
                   "updated_at NOT GLOB '" +
                       std::string(kIsoInstant) + "'"),
            "0");
  EXPECT_EQ(
      scalar(db, "SELECT updated_at GLOB '" + std::string(kIsoInstant) + "' FROM sync_inbox_state"),
      "1");
}

// The rows are inserted while the counts and their triggers are gone, so the first result can only
// come from the migration's own counting. The changes after that are then followed by the
// recreated triggers.
TEST(UpgradePath, CurrencyUsesAreCountedFromOlderRowsAndKeptByTheTriggers) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  // As the older schema left it: rows but neither the counts nor the number indexes.
  std::string dropped;
  // The drops are gathered as text from the names in the schema and executed ahead of everything
  // else in the batch. A counting trigger left in place would still write to currency_uses after
  // that table is dropped, and the inserts below would fail.
  for (const auto& trigger :
       column(db, "SELECT name FROM sqlite_master WHERE name LIKE 'currency_uses_%'"))
    dropped += "DROP TRIGGER " + trigger + ";";
  for (const auto& index :
       column(db, "SELECT name FROM sqlite_master WHERE name LIKE 'idx_%_number_value'"))
    dropped += "DROP INDEX " + index + ";";
  db.execAsync(dropped +
               "DROP TABLE currency_uses;"
               "INSERT INTO money_accounts (sync_id, name, kind, currency) VALUES "
               "('m1', 'Till', 'cash', 'SYP'), ('m2', 'Bank', 'bank', 'SYP');"
               "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
               "VALUES ('r1', '2024-01-01', 'EUR', 'USD', 1.1);"
               "DELETE FROM __migrations WHERE name = '191_currency_uses_and_number_order'");
  EXPECT_THAT(runMigrations(db).appliedSteps, ElementsAre("191_currency_uses_and_number_order"));
  // Gives the counts as "code:uses" pairs sorted by code. Currencies whose count is zero are left
  // out, so the result is the same whether a zero row is kept or deleted.
  const auto counts = [&] {
    return scalar(db,
                  "SELECT group_concat(code || ':' || uses, ' ') FROM (SELECT * FROM "
                  "currency_uses WHERE uses > 0 ORDER BY code)");
  };
  // USD: the default money account and the rate.
  EXPECT_EQ(counts(), "EUR:1 SYP:2 USD:2");
  db.execAsync(
      "UPDATE money_accounts SET currency = 'SAR' WHERE sync_id = 'm1';"
      "DELETE FROM exchange_rates;"
      "UPDATE money_accounts SET name = 'Main bank' WHERE sync_id = 'm2'");
  // Moving m1 takes SYP from 2 to 1 and gives SAR:1. Deleting the rate takes EUR to 0, which hides
  // it, and USD from 2 to 1. Renaming m2 doesn't touch its currency and must leave its count
  // alone.
  EXPECT_EQ(counts(), "SAR:1 SYP:1 USD:1");
  // Every document table's largest-number query walks its value index from the end, with no
  // sort (no "USE TEMP B-TREE").
  for (const auto& series : documentNumberSeries()) {
    std::string plan;
    // INDEXED BY makes SQLite fail the statement when it can't use the named index, instead of
    // quietly choosing another plan. The query is built with the same condition and order helpers
    // that go with the index, so a change in one of them that no longer fits the index is caught
    // here.
    for (const auto& step :
         db.getAllAsync("EXPLAIN QUERY PLAN SELECT 1 FROM " + std::string(series.table) +
                        " INDEXED BY " + numberValueIndex(series.table) + " WHERE " +
                        numberSeriesCondition(series.column, series.prefix) + " ORDER BY " +
                        numberDescendingOrder(series.column, series.prefix) + " LIMIT 1"))
      plan += textMember(step, "detail");
    // The details of all plan steps are joined before the comparison, so any additional step, such
    // as a sort, makes the text differ.
    EXPECT_EQ(plan, "SCAN " + std::string(series.table) + " USING INDEX " +
                        numberValueIndex(series.table))
        << series.table;
  }
}

TEST(UpgradePath, OlderInstantDefaultsAndRatesMoveToTheIsoForm) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  // As earlier versions left a database: every default and the ledger trigger on
  // CURRENT_TIMESTAMP, and rates stamped with it.
  const std::string isoNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  // Works in two passes. A default such as (strftime(...)) first becomes (CURRENT_TIMESTAMP), then
  // the second loop drops the parentheses; 19 is the 17 letters of the keyword plus those two
  // characters. Neither replacement contains the text its loop looks for, so both loops end.
  const auto older = [&](std::string sql) {
    for (auto at = sql.find(isoNow); at != std::string::npos; at = sql.find(isoNow))
      sql.replace(at, isoNow.size(), "CURRENT_TIMESTAMP");
    for (auto at = sql.find("(CURRENT_TIMESTAMP)"); at != std::string::npos;
         at = sql.find("(CURRENT_TIMESTAMP)"))
      sql.replace(at, 19, "CURRENT_TIMESTAMP");
    return sql;
  };
  runInMigrationTransaction(db, true, true, {}, [&] {
    // The table names are all read into a list before the first rebuild, so the schema table isn't
    // being read while the rebuilds change it.
    for (const auto& table : column(db,
                                    "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                    "sql LIKE '%strftime(%'")) {
      TableRebuild rebuild;
      rebuild.table = table;
      rebuild.rewrite = older;
      rebuildTable(db, rebuild);
    }
    // SQLite has no statement that alters a trigger, so each one is dropped and created again from
    // its rewritten text.
    for (const auto& row : db.getAllAsync("SELECT name, sql FROM sqlite_master WHERE type = "
                                          "'trigger' AND sql LIKE '%strftime(%'")) {
      db.execAsync("DROP TRIGGER " + textMember(row, "name"));
      db.execAsync(older(textMember(row, "sql")));
    }
  });
  // Confirms that the downgrade took effect. Otherwise the count of zero after the run would prove
  // nothing.
  ASSERT_NE(scalar(db, kSchemaWritingOldInstants), "0");
  // The two rates are chosen so that text order is wrong before the step. '2024-05-01 09:00:00'
  // sorts below '2024-05-01T08:00:00.000Z' because a space comes before T, although nine o'clock
  // is the later time.
  db.execAsync(
      "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate, "
      "created_at, updated_at) VALUES "
      "('fxr-old', '2024-05-01', 'USD', 'SYP', 12000, '2024-05-01 09:00:00', "
      "'2024-05-01 09:30:00'), "
      "('fxr-new', '2024-05-01', 'USD', 'SYP', 12500, '2024-05-01T08:00:00.000Z', "
      "'2024-05-01T08:00:00.000Z');"
      "DELETE FROM __migrations WHERE name = '124_iso_instants'");
  // Kept for comparison after the run, because moving the defaults means rebuilding tables and
  // their rows must all survive that.
  const std::string accounts = scalar(db, "SELECT count(*) FROM accounts");

  const MigrationReport report = runMigrations(db);
  EXPECT_THAT(report.appliedSteps, ElementsAre("124_iso_instants"));
  EXPECT_EQ(scalar(db, kSchemaWritingOldInstants), "0");
  // The old row gains the T, the milliseconds and the Z, as in '2024-05-01 09:30:00' to
  // '2024-05-01T09:30:00.000Z', while the row already in that form must come through unchanged.
  // Newest first now puts fxr-old on top.
  EXPECT_EQ(column(db,
                   "SELECT sync_id || ' ' || created_at || ' ' || updated_at FROM "
                   "exchange_rates ORDER BY created_at DESC"),
            (std::vector<std::string>{"fxr-old 2024-05-01T09:00:00.000Z 2024-05-01T09:30:00.000Z",
                                      "fxr-new 2024-05-01T08:00:00.000Z 2024-05-01T08:00:00.000Z"}))
      << "the later instant is the newest once both have one form";
  EXPECT_EQ(defaultedRateInstants(db, "fxr-defaulted"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM accounts"), accounts);
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
  EXPECT_THAT(db.getAllAsync("PRAGMA foreign_key_check"), IsEmpty());
}

TEST(UpgradePath, StockMovementsGainTheExchangeSourceAndKeepTheirRows) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  const std::string kinds = "'purchase_receipt', 'pos_exchange'))";
  runInMigrationTransaction(db, true, true, {}, [&] {
    TableRebuild rebuild;
    rebuild.table = "inventory_events";
    rebuild.rewrite = [&](std::string sql) {
      return sql.replace(sql.find(kinds), kinds.size(), "'purchase_receipt'))");
    };
    rebuildTable(db, rebuild);
  });
  db.execAsync(
      "INSERT INTO products (id, sync_id, name) VALUES (900, 'p-900', 'Tea');"
      "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, "
      "source_kind) VALUES ('iev-old', 900, 1, 2, 'manual', 'manual');"
      "DELETE FROM __migrations WHERE name = '195_pos_exchange_stock'");
  const std::string exchangeMove =
      "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, "
      "source_kind, source_id) VALUES ('iev-x', 900, 1, 1, 'sale_return', 'pos_exchange', 1)";
  EXPECT_ANY_THROW(db.execAsync(exchangeMove)) << "the older list refuses the new kind";

  const MigrationReport report = runMigrations(db);
  EXPECT_THAT(report.appliedSteps, ElementsAre("195_pos_exchange_stock"));
  db.execAsync(exchangeMove);
  EXPECT_EQ(column(db, "SELECT sync_id || ' ' || source_kind FROM inventory_events ORDER BY id"),
            (std::vector<std::string>{"iev-old manual", "iev-x pos_exchange"}));
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
  EXPECT_THAT(db.getAllAsync("PRAGMA foreign_key_check"), IsEmpty());
}

TEST(FreshDatabase, CarriesTheRowsEveryMigrationWouldHaveLeft) {
  TestDatabase database;
  // 1,767,225,600,000 milliseconds after the Unix epoch is 2026-01-01T00:00:00.000Z, the
  // approved_at expected below. A fixed clock is what makes that row comparable as plain text.
  ManualClock clock(1'767'225'600'000);
  RunMigrationsOptions options;
  // The options hold a pointer, so the clock must stay alive until the run has finished.
  options.clock = &clock;
  runMigrations(database.db(), options);
  auto& db = database.db();
  EXPECT_EQ(scalar(db, "SELECT format_version || ',' || storage_decimals FROM __money_format"),
            "1,4");
  EXPECT_EQ(scalar(db, "SELECT needs_rebuild FROM inventory_valuation_state WHERE id = 1"), "0");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_inbox_state"), "1");
  EXPECT_EQ(scalar(db,
                   "SELECT sync_id || ' ' || revision || ' ' || method || ' ' || effective_from || "
                   "' ' || reason || ' ' || approved_at FROM inventory_policy_revisions"),
            "inventory-policy-initial 1 periodic 0001-01-01 new-business-default "
            "2026-01-01T00:00:00.000Z");
  // The five values are joined without separators: USD, SY, 1, 0 and 1.
  EXPECT_EQ(scalar(db,
                   "SELECT currency || business_country || show_frequent_actions || "
                   "invoice_destination_enabled || allow_sale_shortage FROM app_settings"),
            "USDSY101");
  // Read in column order this is enabled 0, can_push 1, can_pull 0, both sequence numbers 0 and
  // the status disabled.
  EXPECT_EQ(scalar(db,
                   "SELECT enabled || can_push || can_pull || latest_server_seq || "
                   "last_pulled_server_seq || status FROM sync_state"),
            "01000disabled");
  EXPECT_EQ(scalar(db, "SELECT mode FROM business_context_state WHERE id = 1"), "personal");
  EXPECT_EQ(scalar(db, "SELECT suppress_outbox FROM sync_runtime WHERE id = 1"), "0");
  EXPECT_EQ(scalar(db, "SELECT has_demo_data FROM demo_data_state WHERE id = 1"), "0");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM business_accounting_setup"), "0");
  // With no row in business_accounting_setup there is no pending mode, and the function answers
  // with an empty optional rather than with a default mode.
  EXPECT_FALSE(getPendingBusinessAccountingSetupMode(db).has_value());
  // The cash account got its ledger from the money-account triggers.
  EXPECT_EQ(scalar(db,
                   "SELECT code FROM accounts WHERE money_account_id = (SELECT id FROM "
                   "money_accounts WHERE sync_id = 'seed-money-account-cash-usd')"),
            "money:seed-money-account-cash-usd");
}

// Compares complete dumps, so the second run may not even rewrite a seed row or a timestamp. The
// empty report alone would not show such a change.
TEST(FreshDatabase, SecondRunChangesNothing) {
  TestDatabase database;
  runMigrations(database.db());
  const std::string before = dump(database.db());
  const MigrationReport again = runMigrations(database.db());
  EXPECT_FALSE(again.createdFresh);
  EXPECT_THAT(again.appliedSteps, IsEmpty());
  EXPECT_THAT(again.repairedRoleTables, IsEmpty());
  EXPECT_EQ(dump(database.db()), before);
}

// One seed language with the two names that depend on it: the main location's and the cash
// account's.
struct LanguageCase {
  SeedLanguage language;
  std::string location;
  std::string cashAccount;
};

TEST(FreshDatabase, SeedsNamesInTheSeedLanguage) {
  const LanguageCase cases[] = {
      {SeedLanguage::Arabic, "المخزن الرئيسي", "صندوق USD"},
      {SeedLanguage::English, "Main Location", "Cash USD"},
  };
  for (const auto& seedCase : cases) {
    SCOPED_TRACE(seedCase.location);
    // Seeding happens when the database is created, so each language needs a new one.
    TestDatabase database;
    RunMigrationsOptions options;
    options.seedLanguage = seedCase.language;
    runMigrations(database.db(), options);
    auto& db = database.db();
    EXPECT_EQ(scalar(db,
                     "SELECT name || '|' || code || '|' || is_main FROM locations WHERE "
                     "sync_id = 'seed-location-main'"),
              seedCase.location + "|MAIN|1");
    // The names column holds both languages whichever one was chosen; the seed language decides
    // only the plain name column of locations and money accounts. The price list below keeps the
    // two-language JSON in its name column, so it too is the same in both cases.
    EXPECT_EQ(scalar(db, "SELECT names FROM locations"),
              R"({"ar":"المخزن الرئيسي","en":"Main Location"})");
    EXPECT_EQ(scalar(db,
                     "SELECT name || '|' || kind || '|' || currency || '|' || is_default FROM "
                     "money_accounts WHERE sync_id = 'seed-money-account-cash-usd'"),
              seedCase.cashAccount + "|cash|USD|1");
    EXPECT_EQ(scalar(db, "SELECT names FROM money_accounts"),
              R"({"ar":"صندوق USD","en":"Cash USD"})");
    EXPECT_EQ(scalar(db,
                     "SELECT name || '|' || code || '|' || is_default FROM price_lists WHERE "
                     "sync_id = 'seed-price-list-default'"),
              R"({"ar":"سعر المستهلك","en":"Standard selling"}|default|1)");
    EXPECT_THAT(column(db,
                       "SELECT sync_id || ' ' || json_extract(names, '$.en') || ' ' || "
                       "json_extract(names, '$.ar') FROM units ORDER BY id"),
                ElementsAre("seed-unit-piece Piece قطعة", "seed-unit-box Box علبة",
                            "seed-unit-kilogram Kilogram كيلوغرام", "seed-unit-gram Gram غرام",
                            "seed-unit-liter Liter لتر", "seed-unit-meter Meter متر"));
  }
}

// A database set up for joining gets the single-row state tables but no business data: no
// locations, units, accounts or inventory policy. The pending mode is recorded, so it can be read
// back after the run.
TEST(SetupMode, JoinHasTheSingletonsOnly) {
  TestDatabase database;
  RunMigrationsOptions options;
  options.businessAccountingSetupMode = BusinessAccountingSetupMode::Join;
  runMigrations(database.db(), options);
  auto& db = database.db();
  for (const std::string singleton :
       {"demo_data_state", "app_settings", "sync_state", "sync_runtime", "business_context_state"})
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM " + singleton + " WHERE id = 1"), "1") << singleton;
  for (const std::string empty : {"locations", "money_accounts", "price_lists", "units",
                                  "inventory_policy_revisions", "accounts"})
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM " + empty), "0") << empty;
  // Joining NULL to text gives NULL in SQL, so coalesce is needed to make the unset business_id
  // visible as "none".
  EXPECT_EQ(scalar(db,
                   "SELECT mode || '|' || coalesce(business_id, 'none') FROM "
                   "business_accounting_setup WHERE id = 1"),
            "join|none");
  EXPECT_EQ(getPendingBusinessAccountingSetupMode(db), BusinessAccountingSetupMode::Join);
}

TEST(SetupMode, CreateSeedsTheBusinessWithoutCashAccountAndAPeriodicMethod) {
  TestDatabase database;
  RunMigrationsOptions options;
  options.businessAccountingSetupMode = BusinessAccountingSetupMode::Create;
  runMigrations(database.db(), options);
  auto& db = database.db();
  // The cash account is left out although seedMoneyAccount wasn't changed from its default, so the
  // Create mode by itself decides this. The location, price list and units are seeded as in a run
  // without a mode.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM money_accounts"), "0");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM locations"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM price_lists"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM units"), "6");
  EXPECT_EQ(scalar(db, "SELECT method || ' ' || reason FROM inventory_policy_revisions"),
            "periodic new-business-default");
  EXPECT_EQ(getPendingBusinessAccountingSetupMode(db), BusinessAccountingSetupMode::Create);
}

// With no set-up mode given, joiningBusiness alone changes the first inventory policy to perpetual
// with the reason legacy-adoption, where a plain run records periodic. The cash account is
// controlled by its own option.
TEST(SetupMode, JoiningWithoutSetupAdoptsAPerpetualMethodAndMaySkipTheCashAccount) {
  TestDatabase database;
  RunMigrationsOptions options;
  options.joiningBusiness = true;
  options.seedMoneyAccount = false;
  runMigrations(database.db(), options);
  EXPECT_EQ(scalar(database.db(), "SELECT method || ' ' || reason FROM inventory_policy_revisions"),
            "perpetual legacy-adoption");
  EXPECT_EQ(scalar(database.db(), "SELECT count(*) FROM money_accounts"), "0");
}

TEST(SetupMode, DeferringAndCompletingTheSetup) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  deferBusinessAccountingSetup(db, BusinessAccountingSetupMode::Create);
  EXPECT_EQ(getPendingBusinessAccountingSetupMode(db), BusinessAccountingSetupMode::Create);
  // While the set-up is pending a second call replaces the mode. After completion, further down,
  // the same call has no effect.
  deferBusinessAccountingSetup(db, BusinessAccountingSetupMode::Join);
  EXPECT_EQ(getPendingBusinessAccountingSetupMode(db), BusinessAccountingSetupMode::Join);
  // All the columns of a completed set-up are filled in one statement, because the row check
  // refuses a row with only some of them set.
  db.execAsync(
      "UPDATE business_accounting_setup SET mode = 'create', business_id = 7, setup_version = 1, "
      "country = 'SY', base_currency = 'USD', template_key = 'general-trading', "
      "template_version = 3");
  // The mode column still says 'create', so a pending set-up is told from a completed one by the
  // other columns and not by the presence of a mode.
  EXPECT_FALSE(getPendingBusinessAccountingSetupMode(db).has_value());
  // A completed set-up is not reopened.
  deferBusinessAccountingSetup(db, BusinessAccountingSetupMode::Join);
  EXPECT_EQ(scalar(db, "SELECT mode || business_id FROM business_accounting_setup"), "create7");
  // The row check refuses a half-completed set-up.
  EXPECT_THROW(db.execAsync("UPDATE business_accounting_setup SET country = NULL"),
               std::runtime_error);
}

TEST(RequireExistingSchema, FreshFileIsRefusedAndGetsOnlyTheMigrationsTable) {
  TestDatabase database;
  RunMigrationsOptions options;
  options.requireExistingSchema = true;
  EXPECT_THROW(runMigrations(database.db(), options), BusinessAccountingSetupPendingError);
  try {
    // The second attempt meets a file that already has the __migrations table left by the first
    // one and must still be refused. A file counts as having no schema as long as nothing is
    // recorded in that table.
    runMigrations(database.db(), options);
  } catch (const BusinessAccountingSetupPendingError& error) {
    EXPECT_STREQ(error.what(), "Business accounting setup is pending");
  }
  EXPECT_THAT(userTables(database.db()), ElementsAre("__migrations"));
  EXPECT_EQ(scalar(database.db(), "SELECT count(*) FROM __migrations"), "0");
  // The same file is then created normally.
  EXPECT_TRUE(runMigrations(database.db()).createdFresh);
}

TEST(MoneyFormat, UnsupportedFormatIsRefusedBeforeAnyChange) {
  TestDatabase database;
  runMigrations(database.db());
  database.db().execAsync("UPDATE __money_format SET storage_decimals = 2");
  // Gives the run a pending step. The unchanged dump then shows that the money format is checked
  // before any step is applied, and not merely that there was nothing to do.
  database.db().execAsync("DELETE FROM __migrations WHERE name = '120_pos_register_price_lists'");
  const std::string before = dump(database.db());
  EXPECT_EQ(schemaErrorOf([&] { runMigrations(database.db()); }),
            "Unsupported database money format; open with a compatible app version");
  EXPECT_EQ(schemaErrorOf([&] { assertSupportedMoneyFormat(database.db()); }),
            "Unsupported database money format; open with a compatible app version");
  EXPECT_EQ(dump(database.db()), before);
}

// The __money_format table and the row for 042_money_storage_scale vouch for each other. Each half
// of the test removes one of them, in its own database, and expects the message that names the
// missing side.
TEST(MoneyFormat, MarkerAndRecordMustExistTogether) {
  {
    TestDatabase database;
    runMigrations(database.db());
    database.db().execAsync("DROP TABLE __money_format");
    EXPECT_EQ(schemaErrorOf([&] { runMigrations(database.db()); }),
              "Money migration marker has no format metadata");
  }
  {
    TestDatabase database;
    runMigrations(database.db());
    database.db().execAsync("DELETE FROM __migrations WHERE name = '042_money_storage_scale'");
    EXPECT_EQ(schemaErrorOf([&] { runMigrations(database.db()); }),
              "Money format metadata has no migration marker");
  }
}

TEST(UpgradePath, AMigrationThisVersionCannotApplyStopsTheRunWithoutChanges) {
  TestDatabase database;
  runMigrations(database.db());
  // This name is on the runner's list, but there is no step here that can apply it. A run that
  // finds it unrecorded has to stop before changing anything, and the dumps prove that.
  database.db().execAsync("DELETE FROM __migrations WHERE name = '077_document_lifecycle'");
  const std::string before = dump(database.db());
  EXPECT_EQ(schemaErrorOf([&] { runMigrations(database.db()); }),
            "Migration 077_document_lifecycle cannot be applied by this version; open the "
            "database with the version that created it");
  EXPECT_EQ(dump(database.db()), before);
}

TEST(UpgradePath, EachStepCommitsAloneAndARunResumesAtTheFailedStep) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  db.execAsync(
      "DELETE FROM __migrations WHERE name IN ('120_pos_register_price_lists', "
      "'121_pos_cart_price_lists')");
  // The second step captures this flag by reference, so the same step can fail in the first run
  // and succeed in the next.
  bool secondFails = true;
  const MigrationStep first{"120_pos_register_price_lists",
                            [](SqlDatabase& step, const RunMigrationsOptions&) {
                              step.execAsync("CREATE TABLE first_step (id INTEGER)");
                            },
                            true,
                            false,
                            {}};
  const MigrationStep second{"121_pos_cart_price_lists",
                             [&](SqlDatabase& step, const RunMigrationsOptions&) {
                               step.execAsync("CREATE TABLE second_step (id INTEGER)");
                               if (secondFails)
                                 throw SchemaError("second step failed");
                             },
                             true,
                             false,
                             {}};
  // Replaces the real steps with the two above, under names the runner already has on its list. It
  // returns pointers to local objects, which have to outlive both runs, and null for any name it
  // has no step for.
  const MigrationStepLookup steps = [&](std::string_view name) -> const MigrationStep* {
    if (name == first.name)
      return &first;
    return name == second.name ? &second : nullptr;
  };

  EXPECT_EQ(schemaErrorOf([&] { runMigrations(db, {}, steps); }), "second step failed");
  // Two of the 136 rows were deleted and the first step put one back, so 135 remain: the first
  // step's commit survives the failure of the second.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM __migrations"),
            std::to_string(migrationNames().size() - 1));
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM __migrations WHERE name = "
                   "'120_pos_register_price_lists'"),
            "1");
  // The table was created just before the throw. Its absence shows that the failed step's schema
  // changes were rolled back too, which works because SQLite keeps CREATE TABLE inside the
  // transaction.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'second_step'"), "0");

  secondFails = false;
  const MigrationReport resumed = runMigrations(db, {}, steps);
  // Only the failed step runs again. Running the first one twice would fail, because its CREATE
  // TABLE has no IF NOT EXISTS.
  EXPECT_THAT(resumed.appliedSteps, ElementsAre("121_pos_cart_price_lists"));
  // The recorded names keep the list's order of application.
  EXPECT_EQ(column(db, "SELECT name FROM __migrations ORDER BY id DESC LIMIT 2"),
            (std::vector<std::string>{"121_pos_cart_price_lists", "120_pos_register_price_lists"}));
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('first_step', "
                   "'second_step')"),
            "2");
}

TEST(MigrationTransaction, AFailureRollsBackEverythingAndRestoresForeignKeys) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  EXPECT_THROW(runInMigrationTransaction(db, true, true, {},
                                         [&] {
                                           db.execAsync("DELETE FROM units");
                                           throw std::runtime_error("step failed");
                                         }),
               std::runtime_error);
  // The six seeded units are back, so the delete made before the throw was undone.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM units"), "6");
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");

  // A dangling reference fails the foreign-key check with the step's message, and rolls back.
  EXPECT_EQ(schemaErrorOf([&] {
              // There is no unit 999. The insert itself goes through, and the violation is found
              // by the check that follows the body, which is why the step's own message comes out
              // and not SQLite's.
              runInMigrationTransaction(db, true, true,
                                        "Framework sync migration failed "
                                        "foreign-key checks",
                                        [&] {
                                          db.execAsync(
                                              "INSERT INTO custom_field_definitions (sync_id, "
                                              "entity_type, key, field_type, unit_id) VALUES "
                                              "('cfd-1', 'products', 'k', 'text', 999)");
                                        });
            }),
            "Framework sync migration failed foreign-key checks");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM custom_field_definitions"), "0");
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
}

// Replaces a table's stored definition with the old role list, keeping its rows.
void installOldRoles(SqlDatabase& db, const std::string& table) {
  const std::string create =
      scalar(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
  // Both replacements rely on the stored text. If the role list is spelled differently, find
  // returns npos and replace throws, so the helper fails loudly instead of installing an unchanged
  // table. Only the first occurrence of the table's name is changed, the one that names the new
  // table.
  std::string old = create;
  const std::string current = "role IN ('owner', 'staff')";
  old.replace(old.find(current), current.size(), "role IN ('master', 'slave')");
  old.replace(old.find(table), table.size(), table + "_old");
  db.execAsync("PRAGMA foreign_keys = OFF");
  db.execAsync(old);
  // SELECT * is enough because both tables come from the same definition and so have the same
  // column order. The copy's check accepts only the old roles, so this must run before a row is
  // given the role 'owner' or 'staff'.
  db.execAsync("INSERT INTO " + table + "_old SELECT * FROM " + table);
  db.execAsync("DROP TABLE " + table);
  db.execAsync("ALTER TABLE " + table + "_old RENAME TO " + table);
  db.execAsync("PRAGMA foreign_keys = ON");
}

TEST(LegacyRoleRepair, OldRoleTablesAreRebuiltWithRowsMapped) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  installOldRoles(db, "sync_state");
  installOldRoles(db, "business_context_state");
  db.execAsync("UPDATE sync_state SET role = 'master', business_id = 5");
  db.execAsync(
      "UPDATE business_context_state SET mode = 'business', role = 'slave', "
      "role_label = 'master'");
  // Proves that the old definition is in force: its check refuses the new role name.
  EXPECT_THROW(db.execAsync("UPDATE sync_state SET role = 'owner'"), std::runtime_error);

  // No row was removed from __migrations, so the repair depends on the stored table definitions
  // and happens although every step is recorded as applied.
  const MigrationReport report = runMigrations(db);
  EXPECT_THAT(report.repairedRoleTables, ElementsAre("sync_state", "business_context_state"));
  for (const std::string table : {"sync_state", "business_context_state"}) {
    const std::string create =
        scalar(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
    EXPECT_NE(create.find("role IN ('owner', 'staff')"), std::string::npos) << create;
    EXPECT_EQ(create.find("master"), std::string::npos) << create;
  }
  // master became owner, while business_id 5 and the status were carried over unchanged.
  EXPECT_EQ(scalar(db, "SELECT role || business_id || status FROM sync_state"), "owner5disabled");
  // slave became staff, and the label 'master' was mapped to 'owner' like a role.
  EXPECT_EQ(scalar(db,
                   "SELECT role || '/' || role_label || '/' || mode FROM "
                   "business_context_state"),
            "staff/owner/business");
  EXPECT_THAT(userTables(db), ::testing::Not(::testing::Contains("sync_state_next")));
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");

  const std::string before = dump(db);
  // The repaired definitions no longer contain the old role list, so another run finds nothing to
  // rebuild.
  EXPECT_THAT(runMigrations(db).repairedRoleTables, IsEmpty());
  EXPECT_EQ(dump(db), before);
}

// Only labels that repeat an old role name are mapped. 'manager' is not one of them and stays as
// it is, while the role beside it still changes from master to owner.
TEST(LegacyRoleRepair, OtherRoleLabelsAreKept) {
  TestDatabase database;
  auto& db = database.db();
  runMigrations(db);
  installOldRoles(db, "business_context_state");
  db.execAsync("UPDATE business_context_state SET role = 'master', role_label = 'manager'");
  runMigrations(db);
  EXPECT_EQ(scalar(db, "SELECT role || '/' || role_label FROM business_context_state"),
            "owner/manager");
}

}  // namespace
}  // namespace kestrova::app
