#include "app/domain/pos/pos_cart_summary.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout_rates.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_settlement.h"

namespace kestrova::app {
namespace {

bool isSafeTenderAmount(const Json& value) {
  return value.is_number_integer() && value.get<int64_t>() >= 0 &&
         value.get<int64_t>() <= 9007199254740991;
}

// The smallest amount of the currency a tender can be, in storage units.
int64_t tenderStep(const std::string& currency) {
  int64_t step = 1;
  for (int digits = postingPrecision(currency); digits < kMoneyStorageDecimals; ++digits)
    step *= 10;
  return step;
}

const Json& countedAccount(const Json& openingCash, const std::string& account) {
  for (const Json& line : openingCash)
    if (line.value("money_account_sync_id", "") == account)
      return line;
  throw PosOperationError("checkout_invalid_terms");
}

// The day's rates of the quote: the sale's to base, and each counted currency's.
struct QuoteRates {
  std::string saleCurrency;
  std::string baseCurrency;
  Json terms;  // baseCurrency and the sale's quote, as the checkout's terms carry them
  Ratio saleRate{1, 1};
  std::map<std::string, std::optional<Json>> quotes;  // per currency; nullopt without a rate

  // The sale-currency value of applied units of a currency, as the checkout settles it.
  int64_t value(const std::string& currency, int64_t applied) const {
    Json tender = {{"currency", currency}, {"appliedMinor", applied}};
    if (const auto& quote = quotes.at(currency); quote && !quote->is_null())
      tender["exchangeRateQuote"] = *quote;
    return posAppliedAmount(terms, tender, saleCurrency);
  }

  // The fewest units of the currency (at its step) worth at least `due` in the sale currency.
  int64_t unitsFor(const std::string& currency, int64_t due) const {
    if (due <= 0)
      return 0;
    if (currency == saleCurrency)
      return due;
    const auto& quote = quotes.at(currency);
    const Ratio rate = quote && !quote->is_null() ? posCheckoutQuoteRate(*quote) : Ratio{1, 1};
    const int64_t step = tenderStep(currency);
    const SettlementTender tender{0, currency, rate, false};
    const SettlementTarget target{saleCurrency, baseCurrency, saleRate, due, 0};
    int64_t units = remainingTenderAmount(due, tender, target) / step * step;
    // The conversion rounds: a step or two more can be needed to reach the amount due.
    for (int tries = 0; tries < 8 && value(currency, units) < due; ++tries)
      units += step;
    return units;
  }
};

QuoteRates quoteRates(TransactionContext& tx, const std::string& saleCurrency,
                      const std::string& baseCurrency, const Json& openingCash,
                      const std::string& day) {
  QuoteRates rates;
  rates.saleCurrency = saleCurrency;
  rates.baseCurrency = baseCurrency;
  rates.terms = {{"baseCurrency", baseCurrency}};
  const PosCheckoutRate sale = resolvePosCheckoutRate(tx, saleCurrency, baseCurrency, day);
  if (!sale.quote.is_null()) {
    rates.terms["saleBaseQuote"] = sale.quote;
    rates.saleRate = posCheckoutQuoteRate(sale.quote);
  }
  rates.quotes[saleCurrency] = sale.quote;
  for (const Json& line : openingCash) {
    const std::string currency = line.value("currency", "");
    if (rates.quotes.count(currency))
      continue;
    if (currency == baseCurrency)
      rates.quotes[currency] = Json();
    else
      rates.quotes[currency] = readPosCheckoutQuote(tx, currency, baseCurrency, day);
  }
  return rates;
}

}  // namespace

Json posCartSummary(TransactionContext& tx, const Json& content) {
  const Json checked = validatePosCartContent(content);
  const std::string currency = checked["currency"];
  // The names of the cart's products in one read: a scan answers with the whole cart.
  Json syncIds = Json::array();
  for (const Json& line : checked["lines"])
    syncIds.push_back(line["productSyncId"]);
  Json names = Json::object();
  for (const Json& row : tx.getAllAsync(
           "SELECT sync_id, name FROM products WHERE sync_id IN (SELECT value FROM json_each(?))",
           {syncIds.dump()}))
    if (row["name"].is_string())
      names[row["sync_id"].get<std::string>()] = row["name"];
  Json lines = Json::array();
  for (const Json& line : checked["lines"]) {
    const int64_t amount = posCartLineAmount(line, currency);
    lines.push_back({{"lineId", line["lineId"]},
                     {"productSyncId", line["productSyncId"]},
                     {"name", names.value(line["productSyncId"].get<std::string>(), "")},
                     {"amountMinor", amount},
                     {"netMinor", amount - line["discountMinor"].get<int64_t>()}});
  }
  return {{"subtotalMinor", posCartSubtotal(checked)},
          {"discountMinor", posCartDiscount(checked)},
          {"totalMinor", posCartTotal(checked)},
          {"lines", lines}};
}

Json quotePosTenders(TransactionContext& tx, const Json& content, const Json& tenders,
                     const Json& openingCash, const std::string& baseCurrency,
                     const std::string& day) {
  const Json checked = validatePosCartContent(content);
  const std::string saleCurrency = checked["currency"];
  const int64_t total = posCartTotal(checked);
  if (!tenders.is_array())
    throw PosOperationError("checkout_invalid_terms");
  const QuoteRates rates = quoteRates(tx, saleCurrency, baseCurrency, openingCash, day);
  std::set<std::string> seen;
  std::vector<int64_t> values;
  std::optional<size_t> lastCash;
  bool onStep = true;
  bool foreign = false;
  int64_t roundingBound = 0;
  Json quoted = Json::array();
  for (const Json& tender : tenders) {
    if (!tender.is_object() || !tender.contains("moneyAccountSyncId") ||
        !tender["moneyAccountSyncId"].is_string() ||
        !isSafeTenderAmount(tender.value("tenderedMinor", Json())))
      throw PosOperationError("checkout_invalid_terms");
    const std::string account = tender["moneyAccountSyncId"];
    if (!seen.insert(account).second)
      throw PosOperationError("checkout_invalid_terms");
    const Json& line = countedAccount(openingCash, account);
    const std::string currency = line.value("currency", "");
    if (!rates.quotes.at(currency))
      throw PosOperationError("checkout_exchange_rate_required");
    const int64_t tendered = tender["tenderedMinor"];
    if (tendered % tenderStep(currency) != 0)
      onStep = false;
    if (line.value("account_kind", "") == "cash")
      lastCash = quoted.size();
    if (currency != saleCurrency) {
      foreign = true;
      const auto& quote = *rates.quotes.at(currency);
      const Ratio rate = quote.is_null() ? Ratio{1, 1} : posCheckoutQuoteRate(quote);
      roundingBound += creditRoundingBound({tendered, currency, rate, false},
                                           {saleCurrency, baseCurrency, rates.saleRate, total, 0});
    }
    values.push_back(rates.value(currency, tendered));
    quoted.push_back({{"moneyAccountSyncId", account},
                      {"currency", currency},
                      {"tenderedMinor", tendered},
                      {"changeMinor", 0},
                      {"valueMinor", values.back()}});
  }
  const int64_t valued = sumMinorUnits(values);
  const int64_t change = valued > total ? valued - total : 0;
  bool ready = total > 0 && valued >= total && onStep;
  if (change > 0) {
    // The change is handed back in cash, in the cash tender's own currency: what it keeps must be
    // worth exactly what the other tenders leave of the total.
    ready = false;
    if (lastCash) {
      Json& cash = quoted[*lastCash];
      const std::string currency = cash["currency"];
      const int64_t tendered = cash["tenderedMinor"];
      const int64_t due = total - (valued - values[*lastCash]);
      const int64_t kept = rates.unitsFor(currency, due);
      if (due > 0 && kept < tendered && rates.value(currency, kept) == due) {
        cash["changeMinor"] = tendered - kept;
        cash["valueMinor"] = due;
        ready = onStep;
      }
    }
  }
  for (const Json& tender : quoted)
    if (tender["tenderedMinor"].get<int64_t>() <= tender["changeMinor"].get<int64_t>())
      ready = false;
  // Tenders in other currencies that cannot settle the total exactly at the day's rates leave a
  // conversion difference the cashier may review and accept (pos-checkout.review): no change is
  // handed back then, and the difference is no larger than the conversions can round.
  const int64_t gap = total > valued ? total - valued : valued - total;
  bool difference = !ready && foreign && onStep && !quoted.empty() && gap <= roundingBound;
  for (const Json& tender : quoted)
    if (tender["tenderedMinor"].get<int64_t>() == 0)
      difference = false;
  // Per counted account, what of its currency pays what the other tenders leave open.
  Json accounts = Json::array();
  for (const Json& line : openingCash) {
    const std::string account = line.value("money_account_sync_id", "");
    const std::string currency = line.value("currency", "");
    int64_t others = valued;
    for (size_t index = 0; index < quoted.size(); ++index)
      if (quoted[index]["moneyAccountSyncId"] == account)
        others -= values[index];
    const int64_t due = total > others ? total - others : 0;
    Json entry = {{"moneyAccountSyncId", account}, {"currency", currency}};
    if (rates.quotes.at(currency)) {
      const int64_t units = rates.unitsFor(currency, due);
      entry["dueMinor"] = units;
      entry["exact"] = rates.value(currency, units) == due;
    } else {
      entry["dueMinor"] = nullptr;
      entry["missingRate"] = true;
    }
    accounts.push_back(std::move(entry));
  }
  return {{"totalMinor", total},
          {"currency", saleCurrency},
          {"tenderedMinor", valued},
          {"remainingMinor", valued < total ? total - valued : 0},
          {"changeMinor", change},
          {"ready", ready},
          {"differenceOffered", difference},
          {"tenders", quoted},
          {"accounts", accounts}};
}

}  // namespace kestrova::app
