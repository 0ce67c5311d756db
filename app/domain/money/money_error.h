// The validation errors of money arithmetic and of the business currency settings.
//
// Each error carries a fixed code; its message is the English text shown to the user and its
// message key ("money.errors.<code>", "currencySettings.errors.<code>") is what screens translate.
// The texts live in one table each (money_error.cpp).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova::app {

enum class MoneyErrorCode {
  CurrencyMismatch,
  InvalidAmount,
  InvalidCurrency,
  InvalidPrecision,
  InvalidQuantity,
  InvalidRate,
  PrecisionExceeded,
  ScaleMismatch,
  UnsafeAmount,
  UnsupportedCurrency,
};

// "currency_mismatch", "invalid_amount", ...
std::string_view moneyErrorCodeName(MoneyErrorCode code);

class MoneyError : public std::runtime_error {
 public:
  explicit MoneyError(MoneyErrorCode code);
  MoneyErrorCode code() const { return code_; }
  std::string_view codeName() const { return moneyErrorCodeName(code_); }
  // "money.errors.<code>"
  std::string messageKey() const;

 private:
  MoneyErrorCode code_;
};

enum class CurrencySettingsErrorCode {
  BaseLocked,
  BaseRequired,
  DisabledCurrency,
  InvalidSettings,
  SettingsChanged,
};

std::string_view currencySettingsErrorCodeName(CurrencySettingsErrorCode code);

class CurrencySettingsError : public std::runtime_error {
 public:
  explicit CurrencySettingsError(CurrencySettingsErrorCode code);
  CurrencySettingsErrorCode code() const { return code_; }
  std::string_view codeName() const { return currencySettingsErrorCodeName(code_); }
  // "currencySettings.errors.<code>"
  std::string messageKey() const;

 private:
  CurrencySettingsErrorCode code_;
};

// Failures of exchange-rate rules that carry a fixed English text and no code
// ("Exchange rate must be positive", "Invalid exchange quote", ...).
// Some carry a message key for the screens ("journal.rateUsedByRevaluation").
class ExchangeRateError : public std::runtime_error {
 public:
  explicit ExchangeRateError(const std::string& text, std::string messageKey = "")
      : std::runtime_error(text), messageKey_(std::move(messageKey)) {}
  const std::string& messageKey() const { return messageKey_; }

 private:
  std::string messageKey_;
};

}  // namespace kestrova::app
