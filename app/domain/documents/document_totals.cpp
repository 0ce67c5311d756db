/*
 * Works out a document's amounts in whole storage units and splits an amount over weighted lines
 * without losing a unit. computeDocumentTotals settles the lines first, through typedLineTotal or
 * price times quantity, then sums them, rounds discount and tax, floors the total at zero and
 * converts the four header amounts with toBase. Each call works on its own arguments, and input
 * that breaks a rule leaves by exception.
 */
#include "app/domain/documents/document_totals.h"

#include <algorithm>

#include "app/domain/documents/document_errors.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// A currency posting 2 decimals gives 100 at 4 storage decimals, one posting 0 gives 10000; at
// full storage precision the loop is skipped and the step is 1.
int64_t postingStep(const std::string& currency) {
  int64_t step = 1;
  for (int i = postingPrecision(currency); i < kMoneyStorageDecimals; ++i)
    step *= 10;
  return step;
}

int64_t roundedTo(int64_t units, const std::string& currency) {
  return postMoneyAmount(moneyFromUnits(units, currency)).units;
}

Ratio quantityRatio(const std::string& quantity) {
  const Ratio ratio = decimalRatio(quantity);
  if (ratioSign(ratio) < 0)
    throw MoneyError(MoneyErrorCode::InvalidQuantity);
  return ratio;
}

// Derives the price from the total: 100000 units over quantity 3 give 33333, so an entered price
// of 33333 or 0 (none given) passes and 33334 throws. unitPrice is written after the checks have
// passed.
int64_t typedLineTotal(const TotalsLine& line, const std::string& currency, int64_t& unitPrice) {
  const int64_t total = *line.typedTotalUnits;
  if (total < 0 || ratioSign(quantityRatio(line.quantity)) <= 0)
    throw MoneyError(MoneyErrorCode::InvalidAmount);
  if (total % postingStep(currency) != 0)
    throw MoneyError(MoneyErrorCode::PrecisionExceeded);
  const int64_t derived = unitPriceFromLineTotal(total, line.quantity);
  if (!line.copiesSourceLine && line.unitPriceUnits != 0 && line.unitPriceUnits != derived)
    throw MoneyError(MoneyErrorCode::InvalidAmount);
  // A copied return line keeps its original's price even when total divided by quantity rounds to
  // something else.
  unitPrice = line.copiesSourceLine && line.unitPriceUnits != 0 ? line.unitPriceUnits : derived;
  return total;
}

int64_t toBase(int64_t units, const TotalsInput& input, bool sameCurrency) {
  if (sameCurrency)
    return units;
  return convertMoneyAmount({moneyFromUnits(units, input.currency), input.baseCurrency,
                             input.exchangeRate, ConversionDirection::SourceToTarget})
      .units;
}

}  // namespace

int64_t unitPriceFromLineTotal(int64_t totalUnits, const std::string& quantity) {
  const Ratio q = quantityRatio(quantity);
  if (ratioSign(q) <= 0)
    throw MoneyError(MoneyErrorCode::InvalidAmount);
  return quantizeRatio(divideRatios(Ratio{mpz_class(static_cast<long>(totalUnits)), 1}, q),
                       kMoneyStorageDecimals, Rounding::HalfAwayFromZero);
}

DocumentTotals computeDocumentTotals(const TotalsInput& input) {
  const std::string currency = normalizeMoneyCurrency(input.currency);
  const std::string base = normalizeMoneyCurrency(input.baseCurrency);
  const int precision = postingPrecision(currency);
  DocumentTotals totals;
  for (const TotalsLine& line : input.lines) {
    int64_t unitPrice = line.unitPriceUnits;
    int64_t lineTotal = 0;
    if (line.typedTotalUnits) {
      lineTotal = typedLineTotal(line, currency, unitPrice);
    } else {
      if (unitPrice < 0)
        throw MoneyError(MoneyErrorCode::InvalidAmount);
      lineTotal =
          multiplyMoneyByQuantity(moneyFromUnits(unitPrice, currency), line.quantity, precision)
              .units;
    }
    totals.lineTotals.push_back(lineTotal);
    totals.unitPrices.push_back(unitPrice);
  }
  totals.subtotal = sumMinorUnits(totals.lineTotals);
  if (input.discountUnits < 0 || input.taxUnits < 0)
    throw MoneyError(MoneyErrorCode::InvalidAmount);
  totals.discount = roundedTo(input.discountUnits, currency);
  totals.tax = roundedTo(input.taxUnits, currency);
  // A discount above subtotal plus tax gives 0 here, while discount itself keeps its full value.
  totals.total =
      std::max<int64_t>(0, sumMinorUnits({totals.subtotal, -totals.discount, totals.tax}));
  const bool same = currency == base;
  // toBase must see the same normalized codes that the comparison used. The four amounts are
  // rounded separately, so their base values need not add up exactly.
  TotalsInput normalized = input;
  normalized.currency = currency;
  normalized.baseCurrency = base;
  totals.subtotalBase = toBase(totals.subtotal, normalized, same);
  totals.discountBase = toBase(totals.discount, normalized, same);
  totals.taxBase = toBase(totals.tax, normalized, same);
  totals.totalBase = toBase(totals.total, normalized, same);
  return totals;
}

std::vector<int64_t> allocateDocumentAmount(int64_t total, const std::vector<int64_t>& weights,
                                            const std::string& currency) {
  const int64_t step = postingStep(normalizeMoneyCurrency(currency));
  if (total < 0 || total % step != 0)
    throw DocumentAccountingError("amountPrecision");
  mpz_class sum = 0;
  for (const int64_t weight : weights) {
    if (weight < 0)
      throw DocumentAccountingError("amountPrecision");
    sum += static_cast<long>(weight);
  }
  std::vector<int64_t> shares(weights.size(), 0);
  if (total == 0)
    return shares;
  if (sum == 0)
    throw DocumentAccountingError("eligibleLines");
  const mpz_class steps = static_cast<long>(total / step);
  mpz_class cumulative = 0;
  mpz_class previous = 0;
  // With a step of 100, total 100000 and weights 1, 1, 1 there are 1000 steps; the running sums
  // round to 333, 667 and 1000, giving 33300, 33400 and 33300. The last running sum equals the
  // full weight, so no remainder is left over.
  for (std::size_t i = 0; i < weights.size(); ++i) {
    cumulative += static_cast<long>(weights[i]);
    const mpz_class rounded = roundRatio(steps * cumulative, sum, Rounding::HalfAwayFromZero);
    shares[i] = static_cast<int64_t>(mpz_class(rounded - previous).get_si()) * step;
    previous = rounded;
  }
  return shares;
}

}  // namespace kestrova::app
