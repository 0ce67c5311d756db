#include "app/platform/workspaces/business_accounting_setup.h"

#include "app/platform/access/normalized_text.h"
#include "app/platform/domain_seams/domain_seams.h"
#include "app/platform/schema/sql_time.h"

namespace kestrova::app {
namespace {

// This is 2^53 - 1, the end of the range in which a double holds every whole number exactly, so an
// id within it survives a reader that parses JSON numbers as doubles.
constexpr int64_t kMaxSafeJsonInteger = 9007199254740991;
// The lower-case currency code is appended, giving for example "seed-money-account-cash-usd". The
// leading "seed-" also matters: the reuse query in setupInitialMoneyAccounts matches on it, so
// accounts made here can be found by that query later.
constexpr const char* kCashSyncIdPrefix = "seed-money-account-cash-";
constexpr const char* kLegacyTemplateKey = "general-trading";
constexpr int64_t kLegacyTemplateVersion = 2;

[[noreturn]] void fail(const char* text) {
  throw BusinessSetupError(text);
}

// A port without the domain's rules is a wiring fault of the caller, not bad input.
void requireDomainRules(const WorkspaceAccessPort& access) {
  if (access.domain == nullptr)
    throw std::logic_error("the accounting set-up needs the domain's rules");
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A missing column, a NULL and a value of another type all give nullopt. sameSetup relies on this
// to match a NULL country or currency with an unset one.
std::optional<std::string> optionalText(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

// Numbers are not converted: a floating-point value or digits held as text give nullopt, just as
// NULL does.
std::optional<int64_t> optionalInteger(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_number_integer())
    return std::nullopt;
  return found->get<int64_t>();
}

// The set-up in its stored form: checked, country and currency normalised.
struct NormalSetup {
  int64_t version = 0;
  std::optional<std::string> country;
  std::optional<std::string> baseCurrency;
  ChartTemplateRef chart;
};

NormalSetup normalize(int64_t businessId, const BusinessAccountingSetup& setup, bool legacy,
                      const DomainRules& rules) {
  if (businessId < 1 || businessId > kMaxSafeJsonInteger)
    fail(setup_text::kInvalidSetup);
  NormalSetup normal;
  normal.chart = setup.chartTemplate;
  if (legacy) {
    normal.version = 0;
    return normal;
  }
  if (setup.version != 1 || !setup.country || !setup.baseCurrency)
    fail(setup_text::kInvalidSetup);
  const std::string country = upperAsciiText(trimmedText(*setup.country));
  if (country.size() != 2 || !(country[0] >= 'A' && country[0] <= 'Z') ||
      !(country[1] >= 'A' && country[1] <= 'Z'))
    fail(setup_text::kInvalidSetup);
  normal.version = 1;
  normal.country = country;
  normal.baseCurrency = rules.normalizeSupportedCurrency(*setup.baseCurrency);
  return normal;
}

// Optionals are compared as a whole: two absent values are equal, and an absent one differs from
// any present one. The mode is not compared, so a workspace initialised with "create" also matches
// a later "join" call that has the same business and values.
bool sameSetup(const Json& row, int64_t businessId, const NormalSetup& setup) {
  return optionalInteger(row, "business_id") == businessId &&
         optionalInteger(row, "setup_version") == setup.version &&
         optionalText(row, "country") == setup.country &&
         optionalText(row, "base_currency") == setup.baseCurrency &&
         optionalText(row, "template_key") == setup.chart.key &&
         optionalInteger(row, "template_version") == setup.chart.version;
}

AccountingSetupResult initialize(TransactionContext& context, int64_t businessId,
                                 const NormalSetup& setup, const std::string& mode,
                                 const WorkspaceAccessPort& access, SyncQueue* sync) {
  if (mode != "create" && mode != "join")
    fail(setup_text::kInvalidSetup);
  const DomainRules& rules = *access.domain;
  // 1. The template must exist; the stored set-up and chart are read.
  if (!rules.chartTemplateExists(setup.chart.key, setup.chart.version))
    fail(setup_text::kInvalidSetup);
  const auto saved = context.getFirstAsync(
      "SELECT mode, business_id, setup_version, country, base_currency, template_key, "
      "template_version FROM business_accounting_setup WHERE id = 1");
  const auto chart = context.getFirstAsync(
      "SELECT template_key, template_version FROM account_chart WHERE id = 1");

  // 2. An installed chart must be the set-up's.
  if (chart && (optionalText(*chart, "template_key") != setup.chart.key ||
                optionalInteger(*chart, "template_version") != setup.chart.version))
    fail(setup_text::kChartDiffers);

  // 3. A set-up that already names a business must be this one, with its chart.
  if (saved && optionalInteger(*saved, "business_id")) {
    if (!sameSetup(*saved, businessId, setup) || !chart)
      fail(setup_text::kSavedSetupMismatch);
    return AccountingSetupResult::AlreadyInitialized;
  }

  // 4. A pending set-up in this mode without a chart, or a personal workspace with its chart
  // becoming a new business.
  const bool prepared = saved ? (optionalText(*saved, "mode") == mode && !chart)
                              : (mode == "create" && chart.has_value());
  if (!prepared)
    fail(setup_text::kNotPrepared);

  // 5. No other business and no activity that froze the base currency.
  if (!access.readBusinessContext || !access.setAppCurrency || !access.setBusinessCountry)
    throw std::logic_error("business set-up needs the business context and settings operations");
  const auto contextBusiness = access.readBusinessContext(context).businessId;
  if ((contextBusiness && *contextBusiness != businessId) || rules.baseCurrencyLocked(context))
    fail(setup_text::kHasActivity);

  // 6. The chart: installed for a new business, recorded for a joined one.
  if (!chart) {
    if (context.getFirstAsync("SELECT 1 AS found FROM money_accounts LIMIT 1"))
      fail(setup_text::kUninitializedHasRecords);
    if (mode == "create") {
      rules.provisionBusinessChart(context, setup.chart.key, setup.chart.version);
    } else {
      context.runAsync(
          "INSERT INTO account_chart (id, template_key, template_version) "
          "VALUES (1, ?, ?)",
          {setup.chart.key, setup.chart.version});
    }
  }

  // 7. Sales beyond stock, currency and country, the first cash account.
  context.runAsync("UPDATE app_settings SET allow_sale_shortage = ?, updated_at = " KESTROVA_SQL_NOW
                   " "
                   "WHERE id = 1",
                   {mode == "create" ? 1 : 0});
  if (setup.version == 1) {
    access.setAppCurrency(context, *setup.baseCurrency);
    access.setBusinessCountry(context, *setup.country);
    if (mode == "create")
      setupInitialMoneyAccounts(context, *setup.country, *setup.baseCurrency, rules, sync);
  }

  // 8. Every relationship intact.
  if (hasForeignKeyViolations(context))
    fail(setup_text::kForeignKeys);

  // 9. The set-up recorded.
  context.runAsync(
      "INSERT INTO business_accounting_setup (id, mode, business_id, setup_version, country, "
      "base_currency, template_key, template_version) VALUES (1, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET mode = excluded.mode, business_id = excluded.business_id, "
      "setup_version = excluded.setup_version, country = excluded.country, "
      "base_currency = excluded.base_currency, template_key = excluded.template_key, "
      "template_version = excluded.template_version",
      {mode, businessId, setup.version, setup.country ? Json(*setup.country) : Json(),
       setup.baseCurrency ? Json(*setup.baseCurrency) : Json(), setup.chart.key,
       setup.chart.version});
  return AccountingSetupResult::Initialized;
}

}  // namespace

const char* accountingSetupResultName(AccountingSetupResult result) {
  return result == AccountingSetupResult::Initialized ? "initialized" : "already-initialized";
}

AccountingSetupResult initializeBusinessAccountingSetup(
    TransactionContext& context, int64_t businessId, const BusinessAccountingSetup& setup,
    const std::string& mode, const WorkspaceAccessPort& access, SyncQueue* sync) {
  requireDomainRules(access);
  return initialize(context, businessId, normalize(businessId, setup, false, *access.domain), mode,
                    access, sync);
}

AccountingSetupResult initializeLegacyBusinessAccountingSetup(TransactionContext& context,
                                                              int64_t businessId,
                                                              const WorkspaceAccessPort& access) {
  BusinessAccountingSetup legacy;
  legacy.version = 0;
  legacy.chartTemplate = {kLegacyTemplateKey, kLegacyTemplateVersion};
  requireDomainRules(access);
  return initialize(context, businessId, normalize(businessId, legacy, true, *access.domain),
                    "join", access, nullptr);
}

// The check covers the whole database, not just rows written in this transaction, so a violation
// that was there before also counts. LIMIT 1 is enough because one row already decides the answer.
bool hasForeignKeyViolations(SqlExecutor& executor) {
  return executor.getFirstAsync("SELECT 1 AS violation FROM pragma_foreign_key_check LIMIT 1")
      .has_value();
}

int64_t setupInitialMoneyAccounts(TransactionContext& executor, const std::string& /*country*/,
                                  const std::string& currency, const DomainRules& rules,
                                  SyncQueue* sync) {
  // One default cash account per workspace, in its currency, whatever the country.
  const std::string code = upperAsciiText(trimmedText(currency));
  const std::string syncId = kCashSyncIdPrefix + lowerAscii(code);
  const std::string english = "Cash " + code;
  const std::string arabic = "صندوق " + code;
  const Json names = {{"ar", arabic}, {"en", english}};

  // The account of this id (or its upper-case form), the exact id first, then the lowest id.
  auto existing = executor.getFirstAsync(
      "SELECT id, name FROM money_accounts WHERE archived_at IS NULL AND sync_id IN (?, ?) "
      "ORDER BY sync_id = ? DESC, id LIMIT 1",
      {syncId, kCashSyncIdPrefix + code, syncId});
  // Else an untouched seeded default cash account (no journal lines) is reused.
  if (!existing) {
    existing = executor.getFirstAsync(
        "SELECT m.id, m.name FROM money_accounts AS m WHERE m.archived_at IS NULL "
        "AND m.is_default = 1 AND m.kind = 'cash' AND m.sync_id LIKE 'seed-%' "
        "AND NOT EXISTS (SELECT 1 FROM journal_lines AS l WHERE l.money_account_id = m.id) "
        "AND NOT EXISTS (SELECT 1 FROM journal_lines AS l JOIN accounts AS a "
        "ON a.id = l.account_id WHERE a.money_account_id = m.id) "
        "ORDER BY m.id LIMIT 1");
  }
  int64_t id = 0;
  if (existing) {
    id = existing->at("id").get<int64_t>();
    // The stored name keeps the language it was created in.
    const bool arabicName = optionalText(*existing, "name").value_or("").rfind("صندوق", 0) == 0;
    executor.runAsync(
        "UPDATE money_accounts SET sync_id = ?, name = ?, names = ?, kind = 'cash', currency = ?, "
        "is_default = 1, updated_at = " KESTROVA_SQL_NOW " WHERE id = ?",
        {syncId, arabicName ? arabic : english, names.dump(), code, id});
  } else {
    id = executor
             .runAsync(
                 "INSERT INTO money_accounts (sync_id, name, names, kind, currency, "
                 "is_default) VALUES (?, ?, ?, 'cash', ?, 1)",
                 {syncId, english, names.dump(), code})
             .lastInsertRowId;
  }
  executor.runAsync("UPDATE money_accounts SET account_number = ? WHERE id = ?",
                    {rules.cashAccountNumber(executor, id), id});
  if (sync != nullptr)
    sync->enqueueUpsert(executor, "money_accounts", syncId);
  return id;
}

}  // namespace kestrova::app
