#include "app/domain/money/money_error.h"

#include <array>

namespace kestrova::app {
namespace {

struct ErrorText {
  std::string_view code;
  std::string_view text;
};

// Indexed by MoneyErrorCode.
constexpr std::array<ErrorText, 10> kMoneyErrors{{
    {"currency_mismatch", "Use the same currency for both amounts."},
    {"invalid_amount", "Enter a valid amount."},
    {"invalid_currency", "Choose a valid currency."},
    {"invalid_precision", "Check the number of decimal places for this currency."},
    {"invalid_quantity", "Enter a valid quantity."},
    {"invalid_rate", "Enter a valid exchange rate."},
    {"precision_exceeded", "Use fewer decimal places for this amount."},
    {"scale_mismatch", "Use amounts with the same monetary precision."},
    {"unsafe_amount", "Enter an amount within the supported range."},
    {"unsupported_currency", "Choose a supported currency."},
}};

// Indexed by CurrencySettingsErrorCode.
constexpr std::array<ErrorText, 5> kSettingsErrors{{
    {"base_locked", "The base currency cannot change after accounting or inventory data exists."},
    {"base_required", "The base currency must remain enabled."},
    {"disabled_currency",
     "This currency is disabled for new entry. Enable it in Settings \u2192 Currencies."},
    {"invalid_settings", "Choose supported currencies and keep the base currency enabled."},
    {"settings_changed",
     "Currency settings changed. Reopen this form to load the current settings."},
}};

}  // namespace

std::string_view moneyErrorCodeName(MoneyErrorCode code) {
  return kMoneyErrors[static_cast<size_t>(code)].code;
}

MoneyError::MoneyError(MoneyErrorCode code)
    : AppError(std::string(kMoneyErrors[static_cast<size_t>(code)].text),
               "money.errors." + std::string(moneyErrorCodeName(code))),
      code_(code) {}

std::string MoneyError::messageKey() const {
  return AppError::code();
}

std::string_view currencySettingsErrorCodeName(CurrencySettingsErrorCode code) {
  return kSettingsErrors[static_cast<size_t>(code)].code;
}

CurrencySettingsError::CurrencySettingsError(CurrencySettingsErrorCode code)
    : AppError(std::string(kSettingsErrors[static_cast<size_t>(code)].text),
               "currencySettings.errors." + std::string(currencySettingsErrorCodeName(code))),
      code_(code) {}

std::string CurrencySettingsError::messageKey() const {
  return AppError::code();
}

}  // namespace kestrova::app
