#include "app/domain/ledger/period_end_texts.h"

#include <algorithm>
#include <array>

namespace kestrova::app {
namespace {

// Kept in key order (a test checks it) so that a lookup can search it.
constexpr std::array kTexts = {
    PeriodEndText{"resources.fiscal-transfers.errors.already_transferred",
                  "All income and expense balances for this period have already been transferred.",
                  "رُحّلت جميع أرصدة الإيرادات والمصروفات لهذه الفترة من قبل."},
    PeriodEndText{"resources.fiscal-transfers.errors.approval_required",
                  "Confirm reconciliations and enter a reason and evidence reference.",
                  "أكّد المطابقات وأدخل سبباً ومرجعاً للمستند المؤيد."},
    PeriodEndText{"resources.fiscal-transfers.errors.clearing_nonzero",
                  "Clear the opening balance account before transferring results.",
                  "صفِّر حساب الأرصدة الافتتاحية قبل ترحيل النتائج."},
    PeriodEndText{"resources.fiscal-transfers.errors.invalid_date", "Enter a valid period.",
                  "أدخل فترة صحيحة."},
    PeriodEndText{"resources.fiscal-transfers.errors.inventory_cost_pending",
                  "Record the missing purchase receipts or bills for sales in this period before "
                  "transferring its result.",
                  "سجّل إيصالات الشراء أو فواتير الشراء الناقصة لمبيعات هذه الفترة قبل ترحيل "
                  "نتيجتها."},
    PeriodEndText{"resources.fiscal-transfers.errors.inventory_incomplete",
                  "Complete inventory closing for the selected period.",
                  "أكمل إقفال المخزون للفترة المختارة."},
    PeriodEndText{"resources.fiscal-transfers.errors.no_activity",
                  "The period has no revenue or expense balances to transfer.",
                  "لا توجد في الفترة أرصدة إيرادات أو مصروفات لترحيلها."},
    PeriodEndText{"resources.fiscal-transfers.errors.period_overlap",
                  "The range overlaps a previously transferred period.",
                  "تتداخل هذه المدة مع فترة رُحّلت من قبل."},
    PeriodEndText{"resources.fiscal-transfers.errors.prior_nominal_balance",
                  "Revenue or expense accounts contain earlier balances. Review the start date.",
                  "في حسابات الإيرادات أو المصروفات أرصدة سابقة. راجع تاريخ البداية."},
    PeriodEndText{"resources.fiscal-transfers.errors.retained_earnings_missing",
                  "The retained earnings account is unavailable. Check the chart of accounts.",
                  "حساب الأرباح المحتجزة غير متاح. راجع دليل الحسابات."},
    PeriodEndText{"resources.fiscal-transfers.errors.review_stale",
                  "Balances changed. Go back to the period and review the transfer again.",
                  "تغيّرت الأرصدة. ارجع إلى الفترة وراجع الترحيل من جديد."},
    PeriodEndText{"resources.opening-balances.errors.changed",
                  "This opening balance changed. Refresh and use the latest document.",
                  "تغيّر هذا الرصيد الافتتاحي. حدّث الصفحة واستخدم أحدث مستند."},
    PeriodEndText{"resources.opening-balances.errors.correction_required",
                  "An opening balance already exists for this currency. Open that document and "
                  "choose Correct.",
                  "يوجد رصيد افتتاحي لهذه العملة. افتح ذلك المستند واختر تصحيح."},
    PeriodEndText{"resources.opening-balances.errors.currency_changed",
                  "The currency or base value changed. Review the opening balance before posting.",
                  "تغيّرت العملة أو القيمة بالعملة الأساسية. راجع الرصيد الافتتاحي قبل الترحيل."},
    PeriodEndText{"resources.opening-balances.errors.date_before_opening",
                  "The correction date cannot precede the opening it corrects.",
                  "لا يجوز أن يسبق تاريخ التصحيح تاريخ الرصيد الافتتاحي الذي يصححه."},
    PeriodEndText{"resources.opening-balances.errors.dependent_correction",
                  "Cancel the later correction first, or correct the current opening balance.",
                  "ألغِ التصحيح اللاحق أولاً، أو صحّح الرصيد الافتتاحي الحالي."},
    PeriodEndText{"resources.opening-balances.errors.duplicate_currency",
                  "Enter one opening amount per currency.", "أدخل مبلغاً افتتاحياً واحداً لكل عملة."},
    PeriodEndText{"resources.opening-balances.errors.exchange_rate_required",
                  "Select an exchange rate for the currency pair on or before the posting date.",
                  "اختر سعر صرف لزوج العملات بتاريخ الترحيل أو قبله."},
    PeriodEndText{"resources.opening-balances.errors.immutable",
                  "Posted opening balances cannot be overwritten. Use Cancel and Amend, or create "
                  "a correction.",
                  "لا يمكن الكتابة فوق الأرصدة الافتتاحية المرحّلة. استخدم الإلغاء والتعديل، أو "
                  "أنشئ تصحيحاً."},
    PeriodEndText{"resources.opening-balances.errors.invalid_date", "Enter a valid posting date.",
                  "أدخل تاريخ ترحيل صحيحاً."},
    PeriodEndText{"resources.opening-balances.errors.invalid_input",
                  "Enter a valid non-zero opening amount and, for foreign currency, an exchange "
                  "rate that gives a non-zero book value. A correction may set the balance to "
                  "zero.",
                  "أدخل مبلغاً افتتاحياً صحيحاً غير صفري، وللعملة الأجنبية سعر صرف يعطي قيمة "
                  "دفترية غير صفرية. يجوز للتصحيح أن يجعل الرصيد صفراً."},
    PeriodEndText{"resources.opening-balances.errors.keep_original_currencies",
                  "Keep a row for each original currency. In a correction, enter zero to clear a "
                  "balance.",
                  "أبقِ سطراً لكل عملة أصلية. في التصحيح، أدخل صفراً لتصفير الرصيد."},
    PeriodEndText{"resources.opening-balances.errors.legacy_changed",
                  "The saved opening and its journal entry differ. Review the source before "
                  "continuing.",
                  "الرصيد الافتتاحي المحفوظ وقيده اليومي مختلفان. راجع المصدر قبل المتابعة."},
    PeriodEndText{"resources.opening-balances.errors.no_change",
                  "The replacement opening amount is unchanged.",
                  "المبلغ الافتتاحي البديل لم يتغيّر."},
    PeriodEndText{"resources.opening-balances.errors.opening_exists",
                  "An opening balance already exists. Open it to make a correction.",
                  "يوجد رصيد افتتاحي بالفعل. افتحه لإجراء تصحيح."},
    PeriodEndText{"resources.opening-balances.errors.reason_required",
                  "Enter a reason for this correction, amendment or cancellation.",
                  "أدخل سبباً لهذا التصحيح أو التعديل أو الإلغاء."},
    PeriodEndText{"resources.opening-balances.errors.target_unavailable",
                  "Select an active customer, vendor or money account.",
                  "اختر عميلاً أو مورداً أو حساباً مالياً نشطاً."},
    PeriodEndText{"resources.opening-trial-balances.errors.opening_approval_required",
                  "Confirm the review and enter a reason and evidence reference.",
                  "أكّد المراجعة وأدخل سبباً ومرجعاً للمستند المؤيد."},
    PeriodEndText{"resources.opening-trial-balances.errors.opening_before_activity",
                  "Complete opening balances before recording ordinary activity.",
                  "أكمل الأرصدة الافتتاحية قبل تسجيل النشاط المعتاد."},
    PeriodEndText{"resources.opening-trial-balances.errors.opening_exists",
                  "The opening journal entry has already been approved.",
                  "اعتُمد قيد اليومية الافتتاحي من قبل."},
    PeriodEndText{"resources.opening-trial-balances.errors.opening_schedule_invalid",
                  "Check opening accounts, schedule and stock dates, and currencies.",
                  "راجع الحسابات الافتتاحية وتواريخ الجدول والمخزون والعملات."},
    PeriodEndText{"resources.opening-trial-balances.errors.opening_unbalanced",
                  "Opening debits and credits must match and opening clearing must be zero.",
                  "يجب أن يتساوى المدين والدائن الافتتاحيان وأن يكون حساب التسوية الافتتاحية "
                  "صفراً."},
};

}  // namespace

std::span<const PeriodEndText> periodEndTexts() {
  return kTexts;
}

const PeriodEndText* findPeriodEndText(std::string_view key) {
  const auto found = std::lower_bound(
      kTexts.begin(), kTexts.end(), key,
      [](const PeriodEndText& entry, std::string_view wanted) { return entry.key < wanted; });
  return found != kTexts.end() && found->key == key ? &*found : nullptr;
}

std::string periodEndText(std::string_view key, std::string_view locale) {
  const PeriodEndText* entry = findPeriodEndText(key);
  if (!entry)
    return std::string(key);
  return std::string(locale == "ar" ? entry->arabic : entry->english);
}

}  // namespace kestrova::app
