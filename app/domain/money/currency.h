// The built-in currency table and the rules for currency codes and precisions.
//
// Codes are looked up case-insensitively after trimming. The accounting precision (fraction
// digits) of a currency limits which amounts may be posted in it; storage is always at four
// decimals. Pure and thread-safe; failures are MoneyError.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::app {

struct CurrencyInfo {
  std::string_view code;
  int accountingPrecision;
  std::string_view englishName;
  std::string_view englishSymbol;
  std::string_view arabicSymbol;
  std::string_view arabicName;
};

// The supported currencies in their fixed order.
extern const std::array<CurrencyInfo, 8> kCurrencyTable;
// SUPPORTED_CURRENCIES: the eight codes of kCurrencyTable in order.
extern const std::array<std::string_view, 8> kSupportedCurrencies;
inline constexpr std::string_view kDefaultCurrency = "USD";  // DEFAULT_CURRENCY

struct CurrencyMetadata {
  std::string code;
  int accountingPrecision;
};

// Trims, upper-cases and requires three letters A–Z; else invalid_currency.
std::string normalizeMoneyCurrency(std::string_view code);
// True when the code normalises to a three-letter code.
bool isValidCurrencyCode(std::string_view code);
// Malformed: invalid_currency; well-formed but not in the table: unsupported_currency.
CurrencyMetadata getCurrencyMetadata(std::string_view code);
// The table entry of a supported code (normalised first), or nullptr.
const CurrencyInfo* findCurrency(std::string_view code);
bool isSupportedCurrency(std::string_view code);
// The accounting precision of the currency (fails as getCurrencyMetadata).
int postingPrecision(std::string_view code);
// A precision must be an integer from 0 to 4, else invalid_precision.
void assertMoneyPrecision(int precision);

// Orders a pair for rate entry: the code that comes first in USD, EUR, GBP, JOD, AED, SAR, QAR,
// EGP, SYP (unknown codes after all of them; ties keep a first) becomes the from currency.
// Returns {from, to}.
std::pair<std::string, std::string> preferredExchangeRateDirection(std::string_view a,
                                                                   std::string_view b);

}  // namespace kestrova::app
