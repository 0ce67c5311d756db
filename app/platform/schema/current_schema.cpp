/*
 * Builds the current database layout and writes the rows a new database starts from.
 * createCurrentSchema runs the schema sources first and the generated triggers and indexes after
 * them; seedFreshDatabase then needs those tables and writes its rows in an order where later
 * steps read earlier ones. The app_settings row supplies the currency of the cash account, and the
 * sync_state row supplies the sync inbox row. The set-up mode in the options decides how much is
 * seeded.
 */
#include "app/platform/schema/current_schema.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/currency_uses.h"
#include "app/platform/schema/document_number_order.h"
#include "app/platform/schema/money_columns.h"
#include "app/platform/schema/schema_sources.h"
#include "app/platform/schema/sql_time.h"
#include "base/clock.h"

namespace kestrova::app {

namespace {

struct SeedUnit {
  const char* english;
  const char* arabic;
};

// The English name is also the source of the unit's sync_id: Piece becomes seed-unit-piece.
// Changing a spelling here therefore changes the identity of the seeded row, not just its label.
constexpr SeedUnit kSeedUnits[] = {
    {"Piece", "قطعة"}, {"Box", "علبة"},  {"Kilogram", "كيلوغرام"},
    {"Gram", "غرام"},  {"Liter", "لتر"}, {"Meter", "متر"},
};

constexpr const char* kMainLocationEnglish = "Main Location";
constexpr const char* kMainLocationArabic = "المخزن الرئيسي";
// The trailing space separates the label from the currency code that seedCashMoneyAccount appends,
// so USD gives "Cash USD".
constexpr const char* kCashAccountEnglish = "Cash ";
constexpr const char* kCashAccountArabic = "صندوق ";
constexpr const char* kDefaultPriceListEnglish = "Standard selling";
constexpr const char* kDefaultPriceListArabic = "سعر المستهلك";

std::string lowerAscii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, and a byte above 127 is negative where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string inLanguage(SeedLanguage language, const std::string& english,
                       const std::string& arabic) {
  return language == SeedLanguage::Arabic ? arabic : english;
}

void insertSingletonRows(SqlDatabase& database) {
  database.execAsync(R"sql(
INSERT OR IGNORE INTO demo_data_state (id, has_demo_data) VALUES (1, 0);
INSERT OR IGNORE INTO app_settings
  (id, currency, business_country, business_name, business_address, business_phone,
   show_frequent_actions, invoice_destination_enabled)
VALUES (1, 'USD', 'SY', '', '', '', 1, 0);
INSERT OR IGNORE INTO sync_state
  (id, enabled, can_push, can_pull, latest_server_seq, last_pulled_server_seq, status)
VALUES (1, 0, 1, 0, 0, 0, 'disabled');
INSERT OR IGNORE INTO sync_runtime (id, suppress_outbox) VALUES (1, 0);
INSERT OR IGNORE INTO business_context_state (id, mode) VALUES (1, 'personal');
)sql");
}

// On a conflict the location keeps its name and names, but becomes the main one again and leaves
// the archive. restored_at keeps a non-empty earlier value and takes the current time when it is
// null or empty.
void seedMainLocation(SqlDatabase& database, SeedLanguage language) {
  database.runAsync(
      "INSERT INTO locations (sync_id, name, names, code, is_main) "
      "VALUES ('seed-location-main', ?1, json_object('ar', ?2, 'en', ?3), 'MAIN', 1) "
      "ON CONFLICT (sync_id) DO UPDATE SET is_main = 1, archived_at = NULL, "
      "restored_at = COALESCE(NULLIF(restored_at, ''), " KESTROVA_SQL_NOW
      "), "
      "updated_at = " KESTROVA_SQL_NOW,
      {inLanguage(language, kMainLocationEnglish, kMainLocationArabic), kMainLocationArabic,
       kMainLocationEnglish});
}

// The currency is trimmed and upper-cased, and a blank or missing setting falls back to USD. A
// setting of " eur " gives currency EUR, the English name "Cash EUR" and the sync_id
// seed-money-account-cash-eur. On a conflict the names, kind and currency are overwritten and the
// account is unarchived.
void seedCashMoneyAccount(SqlDatabase& database, SeedLanguage language) {
  const auto row = database.getFirstAsync(
      "SELECT COALESCE(NULLIF(upper(trim(currency)), ''), 'USD') AS currency FROM app_settings "
      "WHERE id = 1");
  const std::string currency = row ? textMember(*row, "currency") : "USD";
  const std::string english = kCashAccountEnglish + currency;
  const std::string arabic = kCashAccountArabic + currency;
  database.runAsync(
      "INSERT INTO money_accounts (sync_id, name, names, kind, currency, is_default) "
      "VALUES (?1, ?2, json_object('ar', ?3, 'en', ?4), 'cash', ?5, 1) "
      "ON CONFLICT (sync_id) DO UPDATE SET name = excluded.name, names = excluded.names, "
      "kind = excluded.kind, currency = excluded.currency, is_default = 1, archived_at = NULL, "
      "updated_at = " KESTROVA_SQL_NOW,
      {"seed-money-account-cash-" + lowerAscii(currency), inLanguage(language, english, arabic),
       arabic, english, currency});
}

// Takes no language because the name column itself holds JSON with both names, unlike locations
// and money accounts, where name is in one language and names holds both.
void seedDefaultPriceList(SqlDatabase& database) {
  database.runAsync(
      "INSERT OR IGNORE INTO price_lists (sync_id, name, code, is_default) "
      "VALUES ('seed-price-list-default', json_object('ar', ?1, 'en', ?2), 'default', 1)",
      {kDefaultPriceListArabic, kDefaultPriceListEnglish});
}

void seedUnits(SqlDatabase& database) {
  // A single existing unit, seeded or not, skips the whole set, so the plain INSERT below starts
  // from an empty table.
  if (database.getFirstAsync("SELECT 1 AS found FROM units LIMIT 1"))
    return;
  for (const auto& unit : kSeedUnits) {
    database.runAsync(
        "INSERT INTO units (sync_id, names) VALUES (?1, json_object('ar', ?2, 'en', ?3))",
        {"seed-unit-" + lowerAscii(unit.english), unit.arabic, unit.english});
  }
}

void insertBaselineSeeds(SqlDatabase& database, const RunMigrationsOptions& options) {
  insertSingletonRows(database);
  if (options.businessAccountingSetupMode == BusinessAccountingSetupMode::Join)
    return;
  seedMainLocation(database, options.seedLanguage);
  // Join has already returned, so a set-up mode at this point means Create, which also goes
  // without the cash account.
  if (options.seedMoneyAccount && !options.businessAccountingSetupMode)
    seedCashMoneyAccount(database, options.seedLanguage);
  seedDefaultPriceList(database);
  seedUnits(database);
}

// The first inventory method: periodic for a new business (or a new personal workspace), none
// when joining, since a joining workspace receives the business's revisions.
void seedInitialInventoryPolicy(SqlDatabase& database, const RunMigrationsOptions& options) {
  if (options.businessAccountingSetupMode == BusinessAccountingSetupMode::Join)
    return;
  // Create always counts as new; without a mode, joiningBusiness decides. No mode with
  // joiningBusiness set gives perpetual and legacy-adoption.
  const bool newBusiness =
      options.businessAccountingSetupMode == BusinessAccountingSetupMode::Create ||
      !options.joiningBusiness;
  const Clock& clock = options.clock != nullptr ? *options.clock : SystemClock::instance();
  database.runAsync(
      "INSERT OR IGNORE INTO inventory_policy_revisions "
      "(sync_id, revision, method, effective_from, reason, approved_at) "
      "VALUES ('inventory-policy-initial', 1, ?1, '0001-01-01', ?2, ?3)",
      {std::string(newBusiness ? "periodic" : "perpetual"),
       std::string(newBusiness ? "new-business-default" : "legacy-adoption"),
       isoInstant(clock.nowMillis())});
}

}  // namespace

// SQLite refuses a trigger or an index on a table that does not exist, so the generated statements
// follow the sources, which run in list order.
void createCurrentSchema(SqlDatabase& database) {
  for (const auto& source : currentSchemaSources())
    database.execAsync(std::string(source.sql));
  database.execAsync(moneySafeTriggersSql());
  database.execAsync(currencyUseTriggersSql());
  database.execAsync(documentNumberIndexesSql());
}

void seedFreshDatabase(SqlDatabase& database, const RunMigrationsOptions& options) {
  insertBaselineSeeds(database, options);
  if (options.businessAccountingSetupMode)
    deferBusinessAccountingSetup(database, *options.businessAccountingSetupMode);
  // The format values 1 and 4 are the ones assertSupportedMoneyFormat demands on the next run. The
  // inbox row is copied from sync_state: without the row from insertSingletonRows the SELECT would
  // return nothing and no inbox row would be written.
  database.execAsync(R"sql(
INSERT OR IGNORE INTO __money_format (id, format_version, storage_decimals) VALUES (1, 1, 4);
INSERT OR IGNORE INTO inventory_valuation_state (id, needs_rebuild) VALUES (1, 0);
INSERT OR IGNORE INTO sync_inbox_state
  (business_id, received_server_seq, applied_server_seq, updated_at)
SELECT business_id, latest_server_seq, last_pulled_server_seq, )sql" KESTROVA_SQL_NOW R"sql(
FROM sync_state WHERE id = 1;
)sql");
  seedInitialInventoryPolicy(database, options);
}

}  // namespace kestrova::app
