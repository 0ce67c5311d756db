// The validation errors of money arithmetic and of the business currency settings.
//
// Each error carries a fixed code; its message is the English text shown to the user and its
// message key ("money.errors.<code>", "currencySettings.errors.<code>") is what screens translate.
// The texts live in one table each (money_error.cpp), in English and Arabic.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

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

// The catalogues of the module's refusals: money and currency settings by message key, exchange
// rates by their fixed English text (and the one message key some of them carry).
std::span<const ErrorText> moneyErrorTexts();
std::span<const ErrorText> currencySettingsErrorTexts();
std::span<const ErrorText> exchangeRateErrorTexts();

// "currency_mismatch", "invalid_amount", ...
std::string_view moneyErrorCodeName(MoneyErrorCode code);

// AppError's code is the message key; code() here is the error's own code.
class MoneyError : public AppError {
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

// AppError's code is the message key; code() here is the error's own code.
class CurrencySettingsError : public AppError {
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
// AppError's code is the message key (empty when there is none).
class ExchangeRateError : public AppError {
 public:
  explicit ExchangeRateError(const std::string& text, std::string messageKey = "")
      : AppError(text, std::move(messageKey)) {}
  const std::string& messageKey() const { return code(); }
};

}  // namespace kestrova::app
