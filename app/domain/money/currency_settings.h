// The business currency settings (row 1 of app_settings): the base currency, the enabled
// currencies, and the lock that freezes the base once books or stock exist.
//
// Every function works inside the caller's transaction (TransactionContext). Failures are
// CurrencySettingsError (or MoneyError for malformed codes). CurrencySettingsService is per page
// (no process-wide state); it is not thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

inline constexpr size_t kMaxEnabledCurrencies = 64;

struct CurrencySettings {
  std::string baseCurrency;
  // Sorted ascending, without duplicates, containing the base.
  std::vector<std::string> enabledCurrencies;

  bool operator==(const CurrencySettings&) const = default;
};

// Normalises settings: a supported base, at most 64 supported enabled codes, de-duplicated and
// sorted, containing the base. Fails invalid_settings or base_required.
CurrencySettings normalizeCurrencySettings(const CurrencySettings& settings);

// The stored settings. When enabled_currencies_json is NULL the enabled set is derived from the
// base and every currency already used by money accounts, documents, payments, journal lines and
// exchange rates.
CurrencySettings getCurrencySettings(SqlExecutor& sql);

// True once any accounting or inventory fact exists (journal lines, documents, payments,
// conversions, stock events or transfers, priced products, POS sessions, purchase receipts with a
// total).
bool isBaseCurrencyLocked(SqlExecutor& sql);

// disabled_currency unless the code is enabled or equals allowed.
void assertEnabledCurrency(std::string_view code, SqlExecutor& sql,
                           std::optional<std::string_view> allowed = std::nullopt);

// settings_changed when a form filled under another base currency is saved.
void assertDocumentBaseCurrency(std::string_view code, SqlExecutor& sql);

class CurrencySettingsService {
 public:
  using Listener = std::function<void(const CurrencySettings&)>;

  // Stores normalised settings; a base change while the base is locked fails base_locked.
  // Subscribers hear of the change after the transaction commits.
  CurrencySettings applyCurrencySettings(TransactionContext& sql, const CurrencySettings& settings);

  // Returns an id for unsubscribe.
  int subscribeToCurrencySettingsChanges(Listener listener);
  void unsubscribe(int id);

 private:
  std::map<int, Listener> listeners_;
  int nextId_ = 1;
};

}  // namespace kestrova::app
