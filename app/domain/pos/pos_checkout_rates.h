// Exchange rates of a point-of-sale checkout: the quotes a sale in a foreign currency, or a tender
// in another currency than the sale's, is settled at. A quote is the exchange-rate row dated the
// checkout's local day, in either direction:
//   {value (the stored rate's decimal text), inverse (the row runs the other way), rateDate,
//    syncId (the row's)}.
// Rates in terms are numbers (the quote's exact ratio as the nearest double); every conversion
// uses the exact ratio of the quote, never the binary number.
//
// Functions read inside the caller's transaction. Failures: PosOperationError
// checkout_exchange_rate_required (no row for the day), checkout_exchange_rate_changed (the row a
// quote names was edited or replaced), checkout_invalid_terms (a malformed quote).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/domain/money/ratio.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// The quote of from → to on the day (exact date, either direction); none without a row.
std::optional<Json> readPosCheckoutQuote(TransactionContext& tx, const std::string& from,
                                         const std::string& to, const std::string& date);

// The exact rate a quote gives (the reciprocal of the stored rate when inverse).
Ratio posCheckoutQuoteRate(const Json& quote);

struct PosCheckoutRate {
  double rate = 1;  // the quote's ratio as a number, for the terms
  Json quote;       // null for equal currencies
};
// from → to on the day: 1 without quote for equal currencies, else the day's quote
// (checkout_exchange_rate_required without one). With `expected`, the day's quote must still be
// that one (checkout_exchange_rate_changed otherwise, a vanished row included).
PosCheckoutRate resolvePosCheckoutRate(TransactionContext& tx, const std::string& from,
                                       const std::string& to, const std::string& date,
                                       const Json* expected = nullptr);

// The rates the sell screen converts tenders with: per currency (the sale currency first, each
// once) {currency, baseExchangeRate, exchangeRate (→ sale currency), quote}, or {currency,
// missing: true} when the day has no rate for it.
Json posCheckoutRateOptions(TransactionContext& tx, const std::string& saleCurrency,
                            const std::string& baseCurrency,
                            const std::vector<std::string>& currencies, const std::string& date);

}  // namespace kestrova::app
