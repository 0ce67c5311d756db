#include "app/platform/settings/settings_currency.h"

#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money_error.h"
#include "app/domain/store/platform_sql_context.h"

namespace kestrova::app {

std::string settingsCurrencyOrDefault(std::string_view stored) {
  return isValidCurrencyCode(stored) ? normalizeMoneyCurrency(stored)
                                     : std::string(kDefaultCurrency);
}

std::string requireSupportedSettingsCurrency(std::string_view code) {
  return getCurrencyMetadata(code).code;
}

void requireUnlockedBaseCurrency(TransactionContext& context) {
  TransactionSqlContext sql(context);
  if (isBaseCurrencyLocked(sql))
    throw CurrencySettingsError(CurrencySettingsErrorCode::BaseLocked);
}

}  // namespace kestrova::app
