#include "app/domain/money/money_error.h"

#include <array>

namespace kestrova::app {
namespace {

constexpr std::string_view kMoneyPrefix = "money.errors.";
constexpr std::string_view kSettingsPrefix = "currencySettings.errors.";

// Indexed by MoneyErrorCode; keys are the message keys.
// clang-format off
constexpr std::array<ErrorText, 10> kMoneyErrors{{
    {"money.errors.currency_mismatch", "Use the same currency for both amounts.",
     "استخدم العملة نفسها للمبلغين."},
    {"money.errors.invalid_amount", "Enter a valid amount.", "أدخل مبلغاً صحيحاً."},
    {"money.errors.invalid_currency", "Choose a valid currency.", "اختر عملة صحيحة."},
    {"money.errors.invalid_precision", "Check the number of decimal places for this currency.",
     "راجع عدد الخانات العشرية لهذه العملة."},
    {"money.errors.invalid_quantity", "Enter a valid quantity.", "أدخل كمية صحيحة."},
    {"money.errors.invalid_rate", "Enter a valid exchange rate.", "أدخل سعر صرف صحيحاً."},
    {"money.errors.precision_exceeded", "Use fewer decimal places for this amount.",
     "استخدم خانات عشرية أقل لهذا المبلغ."},
    {"money.errors.scale_mismatch", "Use amounts with the same monetary precision.",
     "استخدم مبالغ بالدقة النقدية نفسها."},
    {"money.errors.unsafe_amount", "Enter an amount within the supported range.",
     "أدخل مبلغاً ضمن النطاق المدعوم."},
    {"money.errors.unsupported_currency", "Choose a supported currency.", "اختر عملة مدعومة."},
}};

// Indexed by CurrencySettingsErrorCode; keys are the message keys.
constexpr std::array<ErrorText, 5> kSettingsErrors{{
    {"currencySettings.errors.base_locked",
     "The base currency cannot change after accounting or inventory data exists.",
     "لا يمكن تغيير العملة الأساسية بعد وجود بيانات محاسبية أو بيانات مخزون."},
    {"currencySettings.errors.base_required", "The base currency must remain enabled.",
     "يجب أن تبقى العملة الأساسية مفعّلة."},
    {"currencySettings.errors.disabled_currency",
     "This currency is disabled for new entry. Enable it in Settings \u2192 Currencies.",
     "هذه العملة معطّلة للإدخالات الجديدة. فعّلها من الإعدادات \u2190 العملات."},
    {"currencySettings.errors.invalid_settings",
     "Choose supported currencies and keep the base currency enabled.",
     "اختر عملات مدعومة وأبقِ العملة الأساسية مفعّلة."},
    {"currencySettings.errors.settings_changed",
     "Currency settings changed. Reopen this form to load the current settings.",
     "تغيّرت إعدادات العملات. أعد فتح هذا النموذج لتحميل الإعدادات الحالية."},
}};

// Failures of exchange rates that have a fixed English text; found by that text (or key).
constexpr std::array<ErrorText, 13> kExchangeRateErrors{{
    {"", "Exchange rate action requires scoped mutation audit",
     "تعذّر تسجيل عملية سعر الصرف في سجل التدقيق."},
    {"", "Exchange rate currencies must be different", "يجب أن تختلف عملتا سعر الصرف."},
    {"", "Exchange rate date and currencies cannot change",
     "لا يمكن تغيير تاريخ سعر الصرف ولا عملتيه."},
    {"", "Exchange rate date is invalid", "تاريخ سعر الصرف غير صحيح."},
    {"", "Exchange rate date must be YYYY-MM-DD",
     "يجب أن يكون تاريخ سعر الصرف بالشكل YYYY-MM-DD."},
    {"", "Exchange rate direction does not match transaction/base currencies",
     "اتجاه سعر الصرف لا يطابق عملة المعاملة والعملة الأساسية."},
    {"", "Exchange rate inverse is out of range", "مقلوب سعر الصرف خارج النطاق المسموح."},
    {"", "Exchange rate must be greater than 0", "يجب أن يكون سعر الصرف أكبر من صفر."},
    {"", "Exchange rate must be positive", "يجب أن يكون سعر الصرف موجباً."},
    {"", "Exchange rate not found", "سعر الصرف غير موجود."},
    {"", "Invalid exchange quote", "عرض سعر الصرف غير صحيح."},
    {"", "Invalid exchange rate identity", "هوية سعر الصرف غير صحيحة."},
    {"journal.rateUsedByRevaluation", "This rate is recorded in a posted revaluation.",
     "هذا السعر مسجّل في إعادة تقييم مرحّلة."},
}};
// clang-format on

}  // namespace

std::span<const ErrorText> moneyErrorTexts() {
  return kMoneyErrors;
}

std::span<const ErrorText> currencySettingsErrorTexts() {
  return kSettingsErrors;
}

std::span<const ErrorText> exchangeRateErrorTexts() {
  return kExchangeRateErrors;
}

std::string_view moneyErrorCodeName(MoneyErrorCode code) {
  return kMoneyErrors[static_cast<size_t>(code)].key.substr(kMoneyPrefix.size());
}

MoneyError::MoneyError(MoneyErrorCode code)
    : AppError(std::string(kMoneyErrors[static_cast<size_t>(code)].english),
               std::string(kMoneyErrors[static_cast<size_t>(code)].key)),
      code_(code) {}

std::string MoneyError::messageKey() const {
  return AppError::code();
}

std::string_view currencySettingsErrorCodeName(CurrencySettingsErrorCode code) {
  return kSettingsErrors[static_cast<size_t>(code)].key.substr(kSettingsPrefix.size());
}

CurrencySettingsError::CurrencySettingsError(CurrencySettingsErrorCode code)
    : AppError(std::string(kSettingsErrors[static_cast<size_t>(code)].english),
               std::string(kSettingsErrors[static_cast<size_t>(code)].key)),
      code_(code) {}

std::string CurrencySettingsError::messageKey() const {
  return AppError::code();
}

}  // namespace kestrova::app
