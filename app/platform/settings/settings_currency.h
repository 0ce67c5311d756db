// The currency rules the application settings need from the money module, in one place: which
// codes are supported, how a stored code reads, and whether the base currency is locked by
// activity. Thread-safe except where a transaction is passed (its rules apply).
#pragma once

#include <string>
#include <string_view>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// The stored code upper-cased, or the default currency when it is empty or malformed.
std::string settingsCurrencyOrDefault(std::string_view stored);

// The code normalised (trimmed, upper-cased); fails with MoneyError invalid_currency or
// unsupported_currency unless it is a supported currency.
std::string requireSupportedSettingsCurrency(std::string_view code);

// Fails with CurrencySettingsError base_locked once books or stock exist in the workspace.
void requireUnlockedBaseCurrency(TransactionContext& context);

}  // namespace kestrova::app
