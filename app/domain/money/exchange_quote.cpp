/*
 * Converts captured rates between the stored number, decimal text, JSON and an exact ratio. The
 * text keeps the stored direction and a flag records inversion, so no rounded reciprocal is ever
 * written.
 */
#include "app/domain/money/exchange_quote.h"

#include "app/domain/money/money_error.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

constexpr const char* kInvalidQuote = "Invalid exchange quote";

}  // namespace

std::string exchangeQuoteValue(double storedRate) {
  return formatJsNumber(storedRate);
}

Ratio exchangeQuoteRate(const std::optional<ExchangeQuote>& quote, const Ratio& fallbackRatio) {
  if (!quote)
    return fallbackRatio;
  Ratio rate;
  try {
    rate = decimalRatio(std::string_view(quote->value));
  } catch (const MoneyError&) {
    // Callers see one error for both unreadable and non-positive values.
    throw ExchangeRateError(kInvalidQuote);
  }
  // Must precede the reciprocal, which zero does not have.
  if (ratioSign(rate) <= 0)
    throw ExchangeRateError(kInvalidQuote);
  return quote->inverse ? reciprocal(rate) : rate;
}

std::optional<ExchangeQuote> exchangeQuoteFromJson(const Json& value) {
  if (value.is_null())
    return std::nullopt;
  // The object test comes first because the member lookups after it rely on it.
  if (!value.is_object() || value.size() != 2 || !value.contains("value") ||
      !value.contains("inverse") || !value["value"].is_string() || !value["inverse"].is_boolean())
    throw ExchangeRateError(kInvalidQuote);
  return ExchangeQuote{value["value"].get<std::string>(), value["inverse"].get<bool>()};
}

Json exchangeQuoteToJson(const ExchangeQuote& quote) {
  Json json = Json::object();
  json["value"] = quote.value;
  json["inverse"] = quote.inverse;
  return json;
}

}  // namespace kestrova::app
