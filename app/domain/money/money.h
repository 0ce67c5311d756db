// Exact money values and the operations every domain module uses for amounts.
//
// Storage scale: every stored money column holds a signed count of ten-thousandths of the
// currency unit (storage units), within ±9007199254740991 (the largest integer a JavaScript
// number holds exactly, which peers rely on). A currency's accounting precision only limits which
// multiples of the storage unit may be posted. Intermediate values are exact ratios (ratio.h);
// results are rounded only where an operation says so, and a result outside the safe range fails
// unsafe_amount rather than wrapping.
//
// Every operation that takes a Money checks it first: scale other than 4 fails scale_mismatch,
// unsafe units unsafe_amount, a currency that does not normalise to itself invalid_currency.
// All failures are MoneyError. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/domain/money/money_text.h"
#include "app/domain/money/ratio.h"
#include "app/platform/schema/money_storage.h"

namespace kestrova::app {

inline constexpr int kMoneyStorageDecimals = 4;       // MONEY_STORAGE_DECIMALS
inline constexpr int64_t kMoneyStorageScale = 10000;  // MONEY_STORAGE_SCALE, MONEY_SCALE
inline constexpr std::string_view kMaxMoneyDecimal = "900719925474.0991";  // MAX_MONEY_DECIMAL

struct Money {
  int64_t units = 0;
  std::string currency;
  int scale = kMoneyStorageDecimals;

  bool operator==(const Money&) const = default;
};

// A decimal value given as text (parsed exactly) or as a number (through its JavaScript text).
using DecimalInput = std::variant<std::string, double, Ratio>;

// Checks a Money as described above.
void assertMoney(const Money& money);

// bigint → safe integer units, else unsafe_amount (safeMoneyUnits).
int64_t safeMoneyUnits(const mpz_class& units);
// A number that must be an integer within the safe range, else unsafe_amount.
int64_t assertSafeMoneyUnits(double units);
void assertSafeMoneyUnits(int64_t units);
// Exact sum of storage units; unsafe_amount when the sum leaves the safe range.
int64_t sumMinorUnits(const std::vector<int64_t>& units);

Money moneyFromUnits(int64_t units, std::string_view currency);
// Full storage precision; more than four decimals fails precision_exceeded.
Money moneyFromDecimal(const DecimalInput& value, std::string_view currency);

// Typed text (normalizeMoneyInput), required to fit the currency's accounting precision exactly.
Money parseMoneyAmount(std::string_view text, std::string_view currency,
                       const MoneyTextOptions& options = {});
// Typed unit price: up to four decimals whatever the currency.
Money parseMoneyUnitPrice(std::string_view text, std::string_view currency,
                          const MoneyTextOptions& options = {});

// Units rounded to a multiple of 10^(4 − precision).
Money quantizeMoney(const Money& money, int precision, Rounding rounding);
// The amount rounded half away from zero to its currency's accounting precision.
Money postMoneyAmount(const Money& money);
// Exactly `decimals` decimals, "-" for negatives, no grouping; precision_exceeded when the value
// has more decimals than asked.
std::string moneyToDecimalString(const Money& money, int decimals = kMoneyStorageDecimals);
// Sum in one currency; an element in another fails currency_mismatch.
Money sumMoneyAmounts(std::string_view currency, const std::vector<Money>& amounts);
// money × quantity rounded half away from zero to the precision; a negative or malformed quantity
// fails invalid_quantity.
Money multiplyMoneyByQuantity(const Money& money, const DecimalInput& quantity, int precision);

enum class ConversionDirection {
  SourceToTarget,  // "source-to-target": multiply by the rate
  TargetToSource,  // "target-to-source": divide by it
};
// "source-to-target" / "target-to-source"; anything else fails invalid_rate.
ConversionDirection parseConversionDirection(std::string_view text);

struct MoneyConversion {
  Money amount;
  std::string targetCurrency;
  DecimalInput rate;
  ConversionDirection direction = ConversionDirection::SourceToTarget;
};
// The converted amount at the target's accounting precision, half away from zero. A rate ≤ 0 or
// not a number, or a same-currency conversion at a rate other than exactly 1, fails invalid_rate.
Money convertMoneyAmount(const MoneyConversion& conversion);

// Units moved between two decimal precisions (0 to 4).
int64_t rescaleMoneyUnits(int64_t units, int fromPrecision, int toPrecision,
                          Rounding rounding = Rounding::Reject);

// Storage units given as a ratio, rounded to a multiple of 10^(4 − precision); unsafe_amount
// beyond the safe range.
int64_t quantizeRatio(const Ratio& units, int precision, Rounding rounding);

// A decimal input as an exact ratio; failures keep decimalRatio's code.
Ratio decimalInputRatio(const DecimalInput& value);

}  // namespace kestrova::app
