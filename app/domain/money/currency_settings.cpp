/*
 * Reads, checks and stores the base currency and the set of enabled currencies. Reading repairs
 * what it can: a missing row or malformed base falls back to the default, and a missing list is
 * derived from the currencies in use. Explicit lists, read or written, pass through the same
 * normaliser. A change of base is tested against the lock before the row is updated, and listeners
 * are told after commit. The two assert functions let other code check a currency against these
 * settings.
 */
#include "app/domain/money/currency_settings.h"

#include <algorithm>
#include <memory>
#include <set>

#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"
#include "app/platform/database/sql_helpers.h"
#include "app/platform/database/sql_rows.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

[[noreturn]] void fail(CurrencySettingsErrorCode code) {
  throw CurrencySettingsError(code);
}

// Any row of these (with the condition) locks the base currency.
struct LockingFact {
  // Both texts are pasted into the SQL of isBaseCurrencyLocked, so they must be constant SQL
  // fragments and not input.
  const char* table;
  const char* condition;
};
// A condition of "1" means that one row is enough. Products, product prices and purchase receipts
// count just when they carry a value, so a product with a zero selling price leaves the base free
// to change.
constexpr LockingFact kLockingFacts[] = {
    {"journal_lines", "1"},
    {"invoices", "1"},
    {"bills", "1"},
    {"credit_notes", "1"},
    {"debit_notes", "1"},
    {"delivery_notes", "1"},
    {"payments", "1"},
    {"currency_conversions", "1"},
    {"inventory_events", "1"},
    {"inventory_transfers", "1"},
    {"products", "default_selling_price_minor <> 0"},
    {"product_prices", "price_minor <> 0"},
    {"pos_sessions", "1"},
    {"purchase_receipts", "total_minor > 0"},
};

struct StoredSettings {
  std::string base;
  std::optional<std::string> enabledJson;
};

StoredSettings readStored(SqlExecutor& sql) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT currency, enabled_currencies_json FROM app_settings WHERE id = 1");
  // Columns that are NULL or not text leave these defaults in place.
  StoredSettings stored{std::string(kDefaultCurrency), std::nullopt};
  if (!row)
    return stored;
  if ((*row)["currency"].is_string())
    stored.base = (*row)["currency"].get<std::string>();
  if ((*row)["enabled_currencies_json"].is_string())
    stored.enabledJson = (*row)["enabled_currencies_json"].get<std::string>();
  return stored;
}

// The base and every currency that rows already use, counted by the schema's currency_uses.
std::vector<std::string> derivedEnabledCurrencies(SqlExecutor& sql, const std::string& base) {
  // Starting from the base guarantees its presence; the set removes duplicates and sorts.
  std::set<std::string> codes{base};
  for (const Json& row : sql.getAllAsync("SELECT code FROM currency_uses WHERE uses > 0")) {
    const std::string code = textMember(row, "code");
    // Malformed codes are skipped rather than failing the read. Well-formed codes outside the
    // currency table are kept.
    if (isValidCurrencyCode(code))
      codes.insert(normalizeMoneyCurrency(code));
  }
  return {codes.begin(), codes.end()};
}

}  // namespace

CurrencySettings normalizeCurrencySettings(const CurrencySettings& settings) {
  // The size is checked before duplicates are removed, so 65 entries fail even if they name a
  // single currency.
  if (!isSupportedCurrency(settings.baseCurrency) ||
      settings.enabledCurrencies.size() > kMaxEnabledCurrencies)
    fail(CurrencySettingsErrorCode::InvalidSettings);
  CurrencySettings normalized{normalizeMoneyCurrency(settings.baseCurrency), {}};
  std::set<std::string> enabled;
  for (const std::string& code : settings.enabledCurrencies) {
    if (!isSupportedCurrency(code))
      fail(CurrencySettingsErrorCode::InvalidSettings);
    // The entries "usd", "EUR" and "USD" end up as EUR, USD.
    enabled.insert(normalizeMoneyCurrency(code));
  }
  // Runs after the loop because the base may stand anywhere in the list.
  if (!enabled.count(normalized.baseCurrency))
    fail(CurrencySettingsErrorCode::BaseRequired);
  normalized.enabledCurrencies.assign(enabled.begin(), enabled.end());
  return normalized;
}

CurrencySettings getCurrencySettings(SqlExecutor& sql) {
  const StoredSettings stored = readStored(sql);
  const std::string base = isValidCurrencyCode(stored.base) ? normalizeMoneyCurrency(stored.base)
                                                            : std::string(kDefaultCurrency);
  if (!stored.enabledJson)
    return CurrencySettings{base, derivedEnabledCurrencies(sql, base)};
  // Without exceptions, broken JSON yields a discarded value, which is not an array and so fails
  // as invalid settings below.
  const Json parsed = Json::parse(*stored.enabledJson, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array())
    fail(CurrencySettingsErrorCode::InvalidSettings);
  CurrencySettings settings{base, {}};
  for (const Json& code : parsed) {
    if (!code.is_string())
      fail(CurrencySettingsErrorCode::InvalidSettings);
    settings.enabledCurrencies.push_back(code.get<std::string>());
  }
  // Adding the base here means a stored list that omits it still loads: base USD with a list of
  // EUR gives EUR, USD. A duplicate disappears in the normaliser.
  settings.enabledCurrencies.push_back(base);
  return normalizeCurrencySettings(settings);
}

bool isBaseCurrencyLocked(SqlExecutor& sql) {
  for (const LockingFact& fact : kLockingFacts) {
    // Tables that do not exist in this database hold no facts, and querying them would fail.
    if (!tableExists(sql, fact.table))
      continue;
    if (sql.getFirstAsync("SELECT 1 AS found FROM " + std::string(fact.table) + " WHERE " +
                          fact.condition + " LIMIT 1"))
      return true;
  }
  return false;
}

void assertEnabledCurrency(std::string_view code, SqlExecutor& sql,
                           std::optional<std::string_view> allowed) {
  const std::string normalized = normalizeMoneyCurrency(code);
  // Returns before the settings are read, so a record can keep its own currency after that
  // currency was disabled. A malformed allowed code is ignored.
  if (allowed && isValidCurrencyCode(*allowed) && normalizeMoneyCurrency(*allowed) == normalized)
    return;
  const CurrencySettings settings = getCurrencySettings(sql);
  if (std::find(settings.enabledCurrencies.begin(), settings.enabledCurrencies.end(), normalized) ==
      settings.enabledCurrencies.end())
    fail(CurrencySettingsErrorCode::DisabledCurrency);
}

void assertDocumentBaseCurrency(std::string_view code, SqlExecutor& sql) {
  // A malformed code is reported as changed settings, not as a MoneyError; the validity test must
  // come first for that.
  if (!isValidCurrencyCode(code) ||
      normalizeMoneyCurrency(code) != getCurrencySettings(sql).baseCurrency)
    fail(CurrencySettingsErrorCode::SettingsChanged);
}

CurrencySettings CurrencySettingsService::applyCurrencySettings(TransactionContext& sql,
                                                                const CurrencySettings& settings) {
  const CurrencySettings normalized = normalizeCurrencySettings(settings);
  const CurrencySettings current = getCurrencySettings(sql);
  // Saving the same base skips the lock, so the enabled list stays editable once books exist.
  if (normalized.baseCurrency != current.baseCurrency && isBaseCurrencyLocked(sql))
    fail(CurrencySettingsErrorCode::BaseLocked);
  Json enabled = Json::array();
  for (const std::string& code : normalized.enabledCurrencies)
    enabled.push_back(code);
  sql.runAsync("UPDATE app_settings SET currency = ?, enabled_currencies_json = ? WHERE id = 1",
               SqlParams{normalized.baseCurrency, enabled.dump()});
  // Listeners are copied so that one unsubscribing during the notification is harmless.
  sql.afterCommit([listeners = listeners_, normalized] {
    for (const auto& [id, listener] : listeners)
      listener(normalized);
  });
  return normalized;
}

int CurrencySettingsService::subscribeToCurrencySettingsChanges(Listener listener) {
  listeners_[nextId_] = std::move(listener);
  // Ids only count upwards, so the id of a removed listener is not given to a later one.
  return nextId_++;
}

void CurrencySettingsService::unsubscribe(int id) {
  listeners_.erase(id);
}

}  // namespace kestrova::app
