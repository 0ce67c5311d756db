/*
 * Turns currency text into a trimmed upper-case code and answers questions about it from a fixed
 * table. Parsing goes through one helper that returns an empty string for malformed text; the
 * public functions then turn that into an exception, false or null. Well formed and supported are
 * separate questions: GBP normalises but has no table entry. Ordering a pair for rate entry uses
 * its own list, which does rank GBP.
 */
#include "app/domain/money/currency.h"

#include <algorithm>

#include "app/domain/money/money_error.h"

namespace kestrova::app {

const std::array<CurrencyInfo, 8> kCurrencyTable{{
    {"USD", 2, "US Dollar", "USD", "دولار", "دولار أمريكي"},
    {"SYP", 2, "Syrian Pound", "SYP", "ل.س", "ليرة سورية"},
    {"EGP", 2, "Egyptian Pound", "EGP", "ج.م", "جنيه مصري"},
    {"EUR", 2, "Euro", "EUR", "يورو", "يورو"},
    {"SAR", 2, "Saudi Riyal", "SR", "ر.س", "ريال سعودي"},
    {"JOD", 3, "Jordanian Dinar", "JD", "د.أ", "دينار أردني"},
    {"AED", 2, "UAE Dirham", "AED", "د.إ", "درهم إماراتي"},
    {"QAR", 2, "Qatari Riyal", "QR", "ر.ق", "ريال قطري"},
}};

const std::array<std::string_view, 8> kSupportedCurrencies{"USD", "SYP", "EGP", "EUR",
                                                           "SAR", "JOD", "AED", "QAR"};

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The normalised code, or an empty string when it is not three letters.
std::string tryNormalizeCurrency(std::string_view code) {
  while (!code.empty() && isAsciiSpace(code.front()))
    code.remove_prefix(1);
  while (!code.empty() && isAsciiSpace(code.back()))
    code.remove_suffix(1);
  // The size counts bytes, so the check comes after trimming: " usd " passes and "US" does not.
  if (code.size() != 3)
    return {};
  std::string result;
  for (char c : code) {
    // Folds by ASCII offset, independent of the locale; bytes of non-ASCII letters fall outside A
    // to Z and are refused below.
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z')
      return {};
    result.push_back(c);
  }
  return result;
}

constexpr std::array<std::string_view, 9> kRateEntryOrder{"USD", "EUR", "GBP", "JOD", "AED",
                                                          "SAR", "QAR", "EGP", "SYP"};

size_t rateEntryRank(std::string_view code) {
  // Malformed and unlisted codes both end at the past-the-end position, 9, behind SYP at 8.
  const std::string normalized = tryNormalizeCurrency(code);
  const auto found = std::find(kRateEntryOrder.begin(), kRateEntryOrder.end(), normalized);
  return static_cast<size_t>(found - kRateEntryOrder.begin());
}

}  // namespace

std::string normalizeMoneyCurrency(std::string_view code) {
  std::string normalized = tryNormalizeCurrency(code);
  if (normalized.empty())
    throw MoneyError(MoneyErrorCode::InvalidCurrency);
  return normalized;
}

bool isValidCurrencyCode(std::string_view code) {
  return !tryNormalizeCurrency(code).empty();
}

const CurrencyInfo* findCurrency(std::string_view code) {
  // Malformed text becomes an empty string, which equals no table code and so gives null.
  const std::string normalized = tryNormalizeCurrency(code);
  for (const CurrencyInfo& info : kCurrencyTable) {
    if (info.code == normalized)
      return &info;
  }
  return nullptr;
}

bool isSupportedCurrency(std::string_view code) {
  return findCurrency(code) != nullptr;
}

CurrencyMetadata getCurrencyMetadata(std::string_view code) {
  // Normalising first lets malformed text raise its own error, distinct from a well-formed code
  // the table lacks.
  const std::string normalized = normalizeMoneyCurrency(code);
  const CurrencyInfo* info = findCurrency(normalized);
  if (info == nullptr)
    throw MoneyError(MoneyErrorCode::UnsupportedCurrency);
  return CurrencyMetadata{normalized, info->accountingPrecision};
}

int postingPrecision(std::string_view code) {
  return getCurrencyMetadata(code).accountingPrecision;
}

void assertMoneyPrecision(int precision) {
  if (precision < 0 || precision > 4)
    throw MoneyError(MoneyErrorCode::InvalidPrecision);
}

std::pair<std::string, std::string> preferredExchangeRateDirection(std::string_view a,
                                                                   std::string_view b) {
  // For SYP and USD, rank 0 is below rank 8, so the pair turns into USD, SYP. The comparison is
  // strict, which keeps the given order on a tie, and the codes come back as passed in, not
  // normalised.
  if (rateEntryRank(b) < rateEntryRank(a))
    return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

}  // namespace kestrova::app
