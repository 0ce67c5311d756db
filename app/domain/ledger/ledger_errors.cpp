#include "app/domain/ledger/ledger_errors.h"

#include <array>
#include <utility>

namespace kestrova::app {
namespace {

// Keys are the AppError codes ("journal.<code>").
// clang-format off
constexpr std::array<ErrorText, 14> kJournalTexts = {{
    {"journal.adjustmentLines", "Enter between two and 100 balanced journal lines.",
     "أدخل من سطرين إلى 100 سطر متوازن في القيد."},
    {"journal.backdatedRevaluation", "Choose a date on or after the invoice date.",
     "اختر تاريخاً مساوياً لتاريخ الفاتورة أو بعده."},
    {"journal.cashFlowSection", "The recorded cash flow section is incompatible with the journal lines.",
     "قسم التدفق النقدي المسجّل لا يتوافق مع أسطر القيد."},
    {"journal.currencyChanged", "The business currency changed. Review the amounts before posting.",
     "تغيّرت عملة النشاط. راجع المبالغ قبل الترحيل."},
    {"journal.evidenceRequired", "Enter a supporting document reference before submitting.",
     "أدخل مرجع المستند المؤيد قبل الإرسال."},
    {"journal.ineligibleAccount", "Choose a ledger available for accountant adjustments.",
     "اختر حساباً متاحاً لتسويات المحاسب."},
    {"journal.ineligibleReceivable",
     "Choose an unpaid foreign-currency service invoice without a prior revaluation or credit note.",
     "اختر فاتورة خدمات غير مدفوعة بعملة أجنبية لم يسبق أن أعيد تقييمها ولا صدر لها إشعار دائن."},
    {"journal.missingRevaluationRate",
     "Add an exchange rate for the invoice currency and the selected date.",
     "أضف سعر صرف لعملة الفاتورة في التاريخ المختار."},
    {"journal.noRevaluationDifference", "The selected rate does not change the carrying value.",
     "السعر المختار لا يغيّر القيمة الدفترية."},
    {"journal.reasonRequired", "Enter a reason of up to 500 characters.",
     "أدخل سبباً لا يزيد على 500 حرف."},
    {"journal.retryChanged", "This journal has changed. Reload it and review the saved amounts.",
     "تغيّر هذا القيد. أعد تحميله وراجع المبالغ المحفوظة."},
    {"journal.revaluationAllocated", "Undo the invoice payment matches before reversing its revaluation.",
     "ألغِ مطابقات دفعات الفاتورة قبل عكس إعادة تقييمها."},
    {"journal.revaluedSourceChange",
     "This invoice has a posted revaluation. Credits and cancellation require a supported revaluation reversal.",
     "لهذه الفاتورة إعادة تقييم مرحّلة. يتطلب الإشعار الدائن أو الإلغاء عكس إعادة التقييم بالطريقة المعتمدة."},
    {"closed_accounting_period", "Accounting period is closed for ",
     "الفترة المحاسبية مقفلة في التاريخ "},
}};

// The posting engine's rules by code: where the English message of a case names its source, the
// code's text says what was refused.
constexpr std::array<ErrorText, 24> kPostingTexts = {{
    {"closing_period_gap", "Closing period must follow its predecessor without a gap or overlap",
     "يجب أن تلي فترة الإقفال الفترة السابقة لها دون فجوة أو تداخل."},
    {"closing_period_reversed", "Closing period ends before it starts",
     "تنتهي فترة الإقفال قبل أن تبدأ."},
    {"coordination_pending", "Wait for the inventory method to sync before posting",
     "انتظر مزامنة طريقة تقييم المخزون قبل الترحيل."},
    {"empty_reversal", "Journal entry has no lines to reverse",
     "لا يحتوي قيد اليومية على أسطر لعكسها."},
    {"entry_not_found", "Journal entry not found", "قيد اليومية غير موجود."},
    {"invalid_accounting_date", "Invalid accounting date", "التاريخ المحاسبي غير صحيح."},
    {"invalid_business_date", "Invalid business date", "تاريخ العمل غير صحيح."},
    {"invalid_date", "Enter a valid lock date", "أدخل تاريخ قفل صحيحاً."},
    {"invalid_line_amount", "Invalid journal line amount", "مبلغ سطر القيد غير صحيح."},
    {"invalid_line_direction", "Invalid journal line direction",
     "اتجاه سطر القيد غير صحيح (مدين أو دائن)."},
    {"invalid_line_rate", "Invalid journal line exchange rate", "سعر صرف سطر القيد غير صحيح."},
    {"invalid_payload", "Invalid posting payload", "بيانات الترحيل غير صحيحة."},
    {"invalid_scope", "Invalid accounting scope", "نطاق المحاسبة غير صحيح."},
    {"lock_not_later", "Lock the books to a date after the current lock",
     "اقفل الدفاتر حتى تاريخ بعد تاريخ القفل الحالي."},
    {"missing_account", "Missing seeded account", "أحد الحسابات الأساسية غير موجود في دليل الحسابات."},
    {"missing_money_ledger", "Missing chart ledger for money account",
     "لا يوجد في دليل الحسابات حساب لهذا الحساب النقدي."},
    {"no_book_lock", "The books are not locked", "الدفاتر غير مقفلة."},
    {"no_posting_rule", "No posting rule", "لا توجد قاعدة ترحيل لهذا النوع من العمليات."},
    {"not_found", "Accountant journal not found", "قيد المحاسب غير موجود."},
    {"not_posted", "Accountant journal has no journal entry", "قيد المحاسب لم يُرحَّل بعد."},
    {"reason_required", "Enter a reason for locking or unlocking the books",
     "أدخل سبب قفل الدفاتر أو فتحها."},
    {"reversal_of_reversal", "A reversal journal cannot be reversed",
     "لا يمكن عكس قيد عكسي."},
    {"source_revision_required", "Accounting source revision is required",
     "مراجعة مصدر القيد المحاسبي مطلوبة."},
    {"unbalanced_entry", "Unbalanced journal entry", "قيد اليومية غير متوازن."},
}};
// clang-format on

std::string journalText(std::string_view code) {
  if (const ErrorText* entry = findErrorText(kJournalTexts, "journal." + std::string(code)))
    return std::string(entry->english);
  return "Journal error: " + std::string(code);
}

}  // namespace

std::span<const ErrorText> journalErrorTexts() {
  return kJournalTexts;
}

std::span<const ErrorText> postingErrorTexts() {
  return kPostingTexts;
}

// The base class is initialised before the members, so the message reads date before it is moved
// into date_.
ClosedAccountingPeriodError::ClosedAccountingPeriodError(std::string date, std::string lockScope,
                                                         std::string closeSyncId,
                                                         std::string sourceRevision)
    : AppError("Accounting period is closed for " + date, "closed_accounting_period"),
      date_(std::move(date)),
      lockScope_(std::move(lockScope)),
      closeSyncId_(std::move(closeSyncId)),
      sourceRevision_(std::move(sourceRevision)) {}

// The pointer form of the cast gives null for another type instead of throwing. The error must be
// caught by reference, since a copy made as std::exception loses its type.
bool isClosedAccountingPeriodError(const std::exception& error) {
  return dynamic_cast<const ClosedAccountingPeriodError*>(&error) != nullptr;
}

JournalError::JournalError(std::string_view code)
    : AppError(journalText(code), "journal." + std::string(code)), shortCode_(code) {}

}  // namespace kestrova::app
