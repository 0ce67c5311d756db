// Document totals and the exact spreading of an amount over weighted lines. Pure and thread-safe.
//
// All amounts are storage units (ten-thousandths). Each line total is the unit price × quantity
// rounded half away from zero to the currency's posting precision, or the total the user typed
// (which must already be exact at that precision and match its unit price). Subtotal = sum of line
// totals; discount and tax are rounded to the precision; total = max(0, subtotal − discount + tax).
// Base amounts are each document amount × rate rounded to the base currency's precision.
// Failures are MoneyError (invalid_amount, precision_exceeded, invalid_quantity, unsafe_amount).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct TotalsLine {
  std::string quantity;                    // decimal text, > 0 when a total is typed
  int64_t unitPriceUnits = 0;              // storage units
  std::optional<int64_t> typedTotalUnits;  // set when the user typed the line total
  bool copiesSourceLine = false;           // a return line copying its original's amounts
};

struct TotalsInput {
  std::string currency;
  std::string baseCurrency;
  double exchangeRate = 1;  // document → base; ignored (1) for equal currencies
  std::vector<TotalsLine> lines;
  int64_t discountUnits = 0;
  int64_t taxUnits = 0;
};

struct DocumentTotals {
  std::vector<int64_t> lineTotals;
  std::vector<int64_t> unitPrices;  // the typed total ÷ quantity for typed lines
  int64_t subtotal = 0;
  int64_t discount = 0;
  int64_t tax = 0;
  int64_t total = 0;
  int64_t subtotalBase = 0;
  int64_t discountBase = 0;
  int64_t taxBase = 0;
  int64_t totalBase = 0;
};

DocumentTotals computeDocumentTotals(const TotalsInput& input);

// The unit price of a typed line total: total ÷ quantity rounded half away from zero to 4
// decimals (storage units).
int64_t unitPriceFromLineTotal(int64_t totalUnits, const std::string& quantity);

// total spread over weights in posting steps of currency: with S the sum of weights and C_i the
// cumulative sums, share i = round(total × C_i ÷ S) − round(total × C_{i−1} ÷ S), half away from
// zero, so the shares always add up to total. A zero total gives zeros; a non-zero total over
// weights that are all 0 fails DocumentAccountingError eligibleLines; negative weights or a total
// that is not a multiple of the posting step fail amountPrecision.
std::vector<int64_t> allocateDocumentAmount(int64_t total, const std::vector<int64_t>& weights,
                                            const std::string& currency);

}  // namespace kestrova::app
