// The numeric money API of older callers: amounts as decimal numbers of currency units (doubles)
// and storage units as integers.
//
// A number enters the arithmetic through the text JavaScript prints for it (1.005 is exactly
// 1.005), so these functions give the same results as the exact API on the same decimals, and
// round half away from zero where they round. Results outside the safe range fail unsafe_amount.
// Failures are MoneyError unless stated. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/money/ratio.h"

namespace kestrova::app {

inline constexpr int kDefaultPostingPrecision = 2;      // DEFAULT_POSTING_PRECISION
inline constexpr int64_t kDefaultPostingQuantum = 100;  // DEFAULT_POSTING_QUANTUM

// amount × 10000 rounded half away from zero.
int64_t toMinorUnits(double amount);
// units / 10000 as a number; unsafe_amount unless toMinorUnits gives the same units back.
double fromMinorUnits(int64_t units);
// Storage units of the amount rounded to the precision.
int64_t toPostedMinorUnits(double amount, int precision = kDefaultPostingPrecision);
// The amount rounded to the precision, as a number.
double roundMoneyAmount(double amount, int precision = kDefaultPostingPrecision);
// units × rate and units ÷ rate, rounded to the precision (in storage units); a rate that is not
// a finite number > 0 fails invalid_rate.
int64_t convertMinorUnits(int64_t units, double rate, int precision = kDefaultPostingPrecision);
int64_t divideMinorUnits(int64_t units, double rate, int precision = kDefaultPostingPrecision);
// units × quantity rounded to the precision; a negative or non-finite quantity fails
// invalid_quantity.
int64_t multiplyMinorUnitsByQuantity(int64_t units, double quantity,
                                     int precision = kDefaultPostingPrecision);
// A decimal amount converted at the rate and rounded to two decimals.
double toBaseAmount(double amount, double rate);

struct MoneyConversionInput {
  std::string currency;
  std::string baseCurrency;
  std::optional<double> exchangeRate;
};
// The same values with the rate forced to 1 for equal currencies; otherwise a missing, non-finite
// or non-positive rate fails ExchangeRateError "Exchange rate must be greater than 0".
MoneyConversionInput normalizeMoneyConversion(const MoneyConversionInput& input);

struct RateToBaseInput {
  double enteredRate = 0;
  std::string rateFromCurrency;
  std::string rateToCurrency;
  std::string transactionCurrency;
  std::string baseCurrency;
};
// The exact multiplier from transaction to base currency: 1 for equal currencies, the rate when it
// runs transaction→base, its reciprocal when it runs base→transaction. Fails ExchangeRateError
// "Exchange rate direction does not match transaction/base currencies" or
// "Exchange rate must be positive".
Ratio normalizeRateToBase(const RateToBaseInput& input);

}  // namespace kestrova::app
