#include "app/domain/chart/chart_account_error.h"

#include <array>

namespace kestrova::app {
namespace {

constexpr std::string_view kKeyPrefix = "home.modules.accounting.chartOfAccounts.errors.";

// Indexed by ChartAccountErrorCode; keys are the message keys.
// clang-format off
constexpr std::array<ErrorText, 10> kErrors{{
    {"home.modules.accounting.chartOfAccounts.errors.cycle",
     "An account cannot be moved beneath itself or one of its children.",
     "لا يمكن نقل الحساب تحت نفسه أو تحت أحد حساباته الفرعية."},
    {"home.modules.accounting.chartOfAccounts.errors.failed",
     "Could not save the account. Please try again.",
     "تعذّر حفظ الحساب. حاول مرة أخرى."},
    {"home.modules.accounting.chartOfAccounts.errors.inUse",
     "This account has children or journal history and cannot be deleted.",
     "لهذا الحساب حسابات فرعية أو قيود سابقة، فلا يمكن حذفه."},
    {"home.modules.accounting.chartOfAccounts.errors.invalidParent",
     "Choose a group in the same account category.",
     "اختر مجموعة من فئة الحسابات نفسها."},
    {"home.modules.accounting.chartOfAccounts.errors.nameRequired",
     "Enter an account name.", "أدخل اسم الحساب."},
    {"home.modules.accounting.chartOfAccounts.errors.notFound",
     "Account not found.", "الحساب غير موجود."},
    {"home.modules.accounting.chartOfAccounts.errors.numberInvalid",
     "Use up to 32 digits, optionally separated by dots or hyphens.",
     "استخدم 32 رقماً على الأكثر، ويمكن الفصل بينها بنقاط أو شرطات."},
    {"home.modules.accounting.chartOfAccounts.errors.numberTaken",
     "This account number is already in use.", "رقم الحساب هذا مستخدم من قبل."},
    {"home.modules.accounting.chartOfAccounts.errors.permission",
     "You do not have permission to manage this account.",
     "ليست لديك صلاحية لإدارة هذا الحساب."},
    {"home.modules.accounting.chartOfAccounts.errors.protected",
     "This action is unavailable for this account. Built-in structure, Treasury-linked accounts "
     "and financial history are protected.",
     "هذا الإجراء غير متاح لهذا الحساب. البنية الأساسية والحسابات المرتبطة بالخزينة والسجل المالي "
     "محمية."},
}};
// clang-format on

}  // namespace

std::span<const ErrorText> chartAccountErrorTexts() {
  return kErrors;
}

ChartAccountError::ChartAccountError(ChartAccountErrorCode code)
    : AppError("Chart account: " +
                   std::string(kErrors[static_cast<size_t>(code)].key.substr(kKeyPrefix.size())),
               std::string(kErrors[static_cast<size_t>(code)].key),
               std::string(kErrors[static_cast<size_t>(code)].english)),
      code_(code) {}

std::string_view ChartAccountError::codeName() const {
  return kErrors[static_cast<size_t>(code_)].key.substr(kKeyPrefix.size());
}

std::string ChartAccountError::messageKey() const {
  return AppError::code();
}

std::string_view ChartAccountError::userText() const {
  return kErrors[static_cast<size_t>(code_)].english;
}

}  // namespace kestrova::app
