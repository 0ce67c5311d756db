/*
 * Adapts the money module's checks to what the settings code needs: a fallback, a normalised code
 * or an exception.
 */
#include "app/platform/settings/settings_currency.h"

#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {

std::string settingsCurrencyOrDefault(std::string_view stored) {
  return isValidCurrencyCode(stored) ? normalizeMoneyCurrency(stored)
                                     : std::string(kDefaultCurrency);
}

std::string requireSupportedSettingsCurrency(std::string_view code) {
  // The metadata lookup is the validation: it throws for an unsupported code.
  return getCurrencyMetadata(code).code;
}

void requireUnlockedBaseCurrency(TransactionContext& context) {
  if (isBaseCurrencyLocked(context))
    throw CurrencySettingsError(CurrencySettingsErrorCode::BaseLocked);
}

}  // namespace kestrova::app
