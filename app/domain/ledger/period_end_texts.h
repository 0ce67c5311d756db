// The English and Arabic texts of the refusals of opening balances, the opening trial balance and
// fiscal transfers, kept as one table of data (period_end_texts.cpp) keyed by the translation key
// the screens use: "resources.opening-balances.errors.<code>",
// "resources.opening-trial-balances.errors.<code>" and "resources.fiscal-transfers.errors.<code>".
// An error's message is the English text of its key. Thread-safe (constant data).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrova::app {

struct PeriodEndText {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

inline constexpr std::string_view kOpeningBalanceTextPrefix = "resources.opening-balances.errors.";
inline constexpr std::string_view kOpeningTrialTextPrefix =
    "resources.opening-trial-balances.errors.";
inline constexpr std::string_view kFiscalTransferTextPrefix = "resources.fiscal-transfers.errors.";

// Every entry of the catalogue, in key order.
std::span<const PeriodEndText> periodEndTexts();
// The entry of a key; nullptr when the catalogue has none.
const PeriodEndText* findPeriodEndText(std::string_view key);
// The text of a key in a locale ("ar" gives Arabic, anything else English); the key itself when
// unknown.
std::string periodEndText(std::string_view key, std::string_view locale = "en");

}  // namespace kestrova::app
