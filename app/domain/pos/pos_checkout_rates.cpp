#include "app/domain/pos/pos_checkout_rates.h"

#include <algorithm>

#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

bool sameQuote(const Json& left, const Json& right) {
  const auto member = [](const Json& quote, const char* name) {
    return quote.is_object() && quote.contains(name) ? quote[name] : Json();
  };
  for (const char* name : {"value", "inverse", "rateDate", "syncId"}) {
    if (member(left, name) != member(right, name))
      return false;
  }
  return true;
}

}  // namespace

std::optional<Json> readPosCheckoutQuote(TransactionContext& tx, const std::string& from,
                                         const std::string& to, const std::string& date) {
  const std::optional<ExchangeRate> row = findExchangeRateForPair({date, from, to}, tx);
  if (!row || !(row->rate > 0))
    return std::nullopt;
  return Json{{"value", exchangeQuoteValue(row->rate)},
              {"inverse", row->fromCurrency != from},
              {"rateDate", date},
              {"syncId", row->syncId}};
}

Ratio posCheckoutQuoteRate(const Json& quote) {
  try {
    if (!quote.is_object() || !quote.contains("value") || !quote["value"].is_string() ||
        !quote.contains("inverse") || !quote["inverse"].is_boolean())
      throw PosOperationError("checkout_invalid_terms");
    const Ratio rate = exchangeQuoteRate(
        ExchangeQuote{quote["value"].get<std::string>(), quote["inverse"].get<bool>()}, Ratio{});
    if (ratioSign(rate) <= 0)
      throw PosOperationError("checkout_invalid_terms");
    return rate;
  } catch (const PosOperationError&) {
    throw;
  } catch (const std::exception&) {
    throw PosOperationError("checkout_invalid_terms");
  }
}

PosCheckoutRate resolvePosCheckoutRate(TransactionContext& tx, const std::string& from,
                                       const std::string& to, const std::string& date,
                                       const Json* expected) {
  if (from == to)
    return {1, Json()};
  const std::optional<Json> quote = readPosCheckoutQuote(tx, from, to, date);
  if (!quote)
    throw PosOperationError(expected != nullptr ? "checkout_exchange_rate_changed"
                                                : "checkout_exchange_rate_required");
  if (expected != nullptr && !sameQuote(*quote, *expected))
    throw PosOperationError("checkout_exchange_rate_changed");
  return {nearestDouble(posCheckoutQuoteRate(*quote)), *quote};
}

Json posCheckoutRateOptions(TransactionContext& tx, const std::string& saleCurrency,
                            const std::string& baseCurrency,
                            const std::vector<std::string>& currencies, const std::string& date) {
  std::vector<std::string> order{saleCurrency};
  for (const std::string& currency : currencies) {
    if (std::find(order.begin(), order.end(), currency) == order.end())
      order.push_back(currency);
  }
  const std::optional<Json> saleQuote =
      saleCurrency == baseCurrency ? std::nullopt
                                   : readPosCheckoutQuote(tx, saleCurrency, baseCurrency, date);
  const Ratio saleRate = saleQuote ? posCheckoutQuoteRate(*saleQuote) : Ratio{1, 1};
  Json options = Json::array();
  for (const std::string& currency : order) {
    const std::optional<Json> quote = currency == baseCurrency
                                          ? std::nullopt
                                          : readPosCheckoutQuote(tx, currency, baseCurrency, date);
    if ((currency != baseCurrency && !quote) || (saleCurrency != baseCurrency && !saleQuote)) {
      options.push_back({{"currency", currency}, {"missing", true}});
      continue;
    }
    const Ratio rate = quote ? posCheckoutQuoteRate(*quote) : Ratio{1, 1};
    options.push_back(
        {{"currency", currency},
         {"baseExchangeRate", nearestDouble(rate)},
         {"exchangeRate",
          currency == saleCurrency ? 1.0 : nearestDouble(divideRatios(rate, saleRate))},
         {"quote", quote ? *quote : Json()}});
  }
  return options;
}

}  // namespace kestrova::app
