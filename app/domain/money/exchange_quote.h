// Exchange quotes: a captured rate as it travels with a document.
//
// A quote holds the decimal text of a stored rate (`value`, printed as JavaScript prints the
// stored number) and whether the stored row ran in the opposite direction (`inverse`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/domain/money/ratio.h"
#include "base/json.h"

namespace kestrova::app {

// Tag of a document rate that was captured rather than looked up.
inline constexpr std::string_view kCapturedExchangeRate = "captured-document-rate";

struct ExchangeQuote {
  std::string value;
  bool inverse = false;

  bool operator==(const ExchangeQuote&) const = default;
};

// The quote text of a stored rate (a REAL column): JavaScript's number text of it.
std::string exchangeQuoteValue(double storedRate);

// The quote as an exact ratio (the reciprocal when inverse); without a quote, the fallback.
// A value that is not decimal text or not > 0 fails ExchangeRateError "Invalid exchange quote".
Ratio exchangeQuoteRate(const std::optional<ExchangeQuote>& quote, const Ratio& fallbackRatio);

// A quote read from JSON {"value": text, "inverse": boolean}; anything else (other members
// included) fails ExchangeRateError "Invalid exchange quote". null gives no quote.
std::optional<ExchangeQuote> exchangeQuoteFromJson(const Json& value);
Json exchangeQuoteToJson(const ExchangeQuote& quote);

}  // namespace kestrova::app
