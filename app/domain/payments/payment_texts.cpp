#include "app/domain/payments/payment_texts.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kestrova::app {
namespace {

// One entry per key (checked by the tests).
constexpr std::array<PaymentText, 63> kTexts = {{
    {"allocation.exceedsBalance", "The allocation exceeds available money or the document balance.",
     "يتجاوز التخصيص المبلغ المتاح أو رصيد المستند."},
    {"allocation.incompleteReceipt",
     "This receipt is incomplete. Wait for all its payments before cancelling it.",
     "هذا الإيصال غير مكتمل. انتظر وصول جميع دفعاته قبل إلغائه."},
    {"allocation.invalidDate", "Choose a valid calendar date no later than today.",
     "اختر تاريخًا صحيحًا لا يتجاوز اليوم."},
    {"allocation.keyChanged", "This operation identity belongs to another reviewed allocation.",
     "معرّف هذه العملية يخص تخصيصًا آخر تمت مراجعته."},
    {"allocation.ownedAdjustment",
     "This settlement belongs to an accepted-difference, cash or POS workflow. Correct it "
     "through its owning workflow.",
     "هذه التسوية تابعة لسير عمل فرق مقبول أو نقدي أو نقطة بيع. صحّحها من خلال سير العمل "
     "المالك لها."},
    {"allocation.reasonTooLong", "Keep the reason within 1,000 characters.",
     "اجعل السبب في حدود 1,000 حرف."},
    {"allocation.ineligible",
     "The payment, party or document is no longer eligible for allocation.",
     "لم تعد الدفعة أو الطرف أو المستند مؤهلة للتخصيص."},
    {"allocation.notFound", "Allocation not found.", "التخصيص غير موجود."},
    {"allocation.backdated", "Choose a date on or after the latest affected settlement event.",
     "اختر تاريخًا في تاريخ آخر تسوية متأثرة أو بعده."},
    {"allocation.alreadyRemoved", "This allocation has already been removed.",
     "تمت إزالة هذا التخصيص مسبقًا."},
    {"conversions.invalid", "Choose two different money accounts and enter positive amounts.",
     "اختر حسابين نقديين مختلفين وأدخل مبالغ موجبة."},
    {"conversions.notFound", "Currency conversion not found.", "تحويل العملة غير موجود."},
    {"conversions.requiredPosting",
     "Required currency conversion posting source not found or invalid",
     "مصدر قيد تحويل العملة المطلوب غير موجود أو غير صالح"},
    {"documents.cash_document_immutable",
     "To correct this cash document, cancel it and create a replacement.",
     "لتصحيح هذا المستند النقدي، ألغِه وأنشئ مستندًا بديلًا."},
    {"documents.cash_payment_owned",
     "This payment belongs to a cash document. Cancel the document to reverse its payment.",
     "هذه الدفعة تابعة لمستند نقدي. ألغِ المستند لعكس دفعته."},
    {"documents.cash_settlement_required",
     "A cash transaction must be paid in full before it can be saved.",
     "يجب سداد المعاملة النقدية بالكامل قبل حفظها."},
    {"documents.notCashDocument", "Only a submitted cash document can be settled here.",
     "لا يمكن هنا تسوية إلا مستند نقدي مُعتمد."},
    {"journal.cancelPayment", "Cancel payment", "إلغاء الدفعة"},
    {"journal.documentRealizedFx", "Document realized FX", "فرق صرف محقق للمستند"},
    {"journal.paymentAllocation", "Payment allocation", "تخصيص دفعة"},
    {"journal.provenAllocationRounding", "Proven allocation conversion rounding",
     "تقريب تحويل مثبت للتخصيص"},
    {"journal.removeAllocation", "Remove allocation", "إزالة التخصيص"},
    {"journal.unusedPaymentRealizedFx", "Unused payment realized FX",
     "فرق صرف محقق للدفعة غير المستخدمة"},
    {"journal.currencyConversion", "Currency conversion", "تحويل العملة"},
    {"journal.currencyConversionFee", "Currency conversion fee", "رسوم تحويل العملة"},
    {"journal.payment", "Payment", "دفعة"},
    {"journal.paymentSettlementDifference", "Payment settlement difference", "فرق تسوية الدفعة"},
    {"journal.settlement", "settlement", "تسوية"},
    {"journal.unappliedPayment", "Unapplied payment", "دفعة غير مخصصة"},
    {"moneyAccounts.currencyMismatch", "Payment currency must match the selected money account",
     "يجب أن تطابق عملة الدفعة الحساب النقدي المختار"},
    {"moneyAccounts.defaultName.bank", "Bank ", "بنك "},
    {"moneyAccounts.defaultName.cash", "Cash ", "صندوق "},
    {"moneyAccounts.defaultName.other", "Other ", "أخرى "},
    {"moneyAccounts.defaultName.wallet", "Wallet ", "محفظة "},
    {"moneyAccounts.invalid", "Enter a name, a kind and a supported currency.",
     "أدخل اسمًا ونوعًا وعملة مدعومة."},
    {"moneyAccounts.notFound", "Money account not found.", "الحساب النقدي غير موجود."},
    {"paymentEntry.acceptanceChanged",
     "Payment details changed. Review and accept the difference again.",
     "تغيّرت تفاصيل الدفعة. راجع الفرق واقبله مجددًا."},
    {"paymentEntry.advancePostingChanged",
     "The recorded advance differs from its original payment. Review the payment before "
     "continuing.",
     "تختلف الدفعة المقدمة المسجلة عن دفعتها الأصلية. راجع الدفعة قبل المتابعة."},
    {"paymentEntry.advanceRequiresBaseCurrency",
     "An advance must be a standalone party payment in the business base currency.",
     "يجب أن تكون الدفعة المقدمة دفعة مستقلة لطرف بالعملة الأساسية للنشاط."},
    {"paymentEntry.balanceChanged",
     "The document balance changed. Reopen this payment to review the updated settlement.",
     "تغيّر رصيد المستند. أعد فتح هذه الدفعة لمراجعة التسوية المحدّثة."},
    {"paymentEntry.invalid", "Check payment amounts, accounts and dated exchange rates.",
     "تحقق من مبالغ الدفعة والحسابات وأسعار الصرف المؤرخة."},
    {"paymentEntry.roundingUnavailable",
     "Settlement rounding account is missing. Ask a settings administrator to configure it "
     "below before saving; no difference will be posted to FX.",
     "حساب تقريب التسوية غير موجود. اطلب من مسؤول الإعدادات ضبطه أدناه قبل الحفظ؛ لن يُرحّل أي "
     "فرق إلى فروقات الصرف."},
    {"payments.allocatedNotEditable",
     "Allocated payments cannot be edited. Void the payment and record a new one.",
     "لا يمكن تعديل الدفعات المخصصة. ألغِ الدفعة وسجّل دفعة جديدة."},
    {"payments.automaticMustBeLast", "Automatic payment must be last",
     "يجب أن تكون الدفعة التلقائية الأخيرة"},
    {"payments.automaticNoLongerMatches",
     "Automatic payment no longer matches the remaining balance",
     "لم تعد الدفعة التلقائية مطابقة للرصيد المتبقي"},
    {"payments.combinedReceiptNotEditable",
     "Combined receipt payments must be voided and replaced individually",
     "يجب إلغاء دفعات الإيصال المجمّع واستبدالها كلٌّ على حدة"},
    {"payments.submittedNotEditable",
     "Only a draft payment can be edited. Void the payment and record a new one.",
     "لا يمكن تعديل إلا دفعة في حالة مسودة. ألغِ الدفعة وسجّل دفعة جديدة."},
    {"payments.cannotDivide", "Payment cannot be divided at storage precision",
     "لا يمكن تقسيم الدفعة بدقة التخزين"},
    {"payments.invalidCreditConversion", "Invalid credit conversion",
     "تحويل الرصيد الدائن غير صالح"},
    {"payments.invalidReceiptGrouping", "Invalid receipt grouping", "تجميع الإيصال غير صالح"},
    {"payments.notDraft", "Only a draft payment can be submitted.",
     "لا يمكن اعتماد إلا دفعة في حالة مسودة."},
    {"payments.notFound", "Payment not found.", "الدفعة غير موجودة."},
    {"payments.onlyOneRemainder", "Only one row may settle the remainder",
     "يمكن لصف واحد فقط تسوية المتبقي"},
    {"payments.roundingNotConversion", "Settlement difference is not conversion rounding",
     "فرق التسوية ليس تقريبًا ناتجًا عن التحويل"},
    {"payments.sameCurrencyMismatch", "Same-currency allocation amounts must match",
     "يجب أن تتطابق مبالغ التخصيص بالعملة نفسها"},
    {"payments.tenderNotPositive", "Payment amount must be positive",
     "يجب أن يكون مبلغ الدفعة موجبًا"},
    {"payments.tooSmall", "Payment is too small to settle a document amount",
     "الدفعة أصغر من أن تسوي مبلغًا من المستند"},
    {"payments.voided", "Cannot edit a voided payment", "لا يمكن تعديل دفعة ملغاة"},
    {"payments.alreadyArchived", "This payment is already archived.", "هذه الدفعة مؤرشفة مسبقًا."},
    {"payments.alreadyVoided", "This payment is already voided.", "هذه الدفعة ملغاة مسبقًا."},
    {"payments.counterpartyRequired",
     "Choose a customer, a vendor or a treasury item for this payment.",
     "اختر عميلًا أو موردًا أو بند خزينة لهذه الدفعة."},
    {"treasuryItems.invalid", "Enter a name of up to 200 characters and choose income or expense.",
     "أدخل اسمًا لا يتجاوز 200 حرف واختر إيرادًا أو مصروفًا."},
    {"treasuryItems.notFound", "Treasury item not found.", "بند الخزينة غير موجود."},
}};

}  // namespace

// The span covers the array's declared size, so that number has to change together with the table.
// One entry too many does not compile, but a number that is too large leaves trailing entries with
// empty key and texts, which this span would hand out like real ones.
std::span<const PaymentText> paymentTexts() {
  return kTexts;
}

// The key must match exactly, including upper and lower case. The returned pointer refers to the
// table itself, so the caller must not delete it and may keep it.
const PaymentText* findPaymentText(std::string_view key) {
  // A linear scan, because the entries are grouped by prefix but not sorted:
  // "allocation.ineligible" stands after "allocation.reasonTooLong". A binary search would miss
  // keys unless the table were sorted first. If a key occurred twice, the first entry would win
  // and the second would never be found.
  const auto found = std::find_if(kTexts.begin(), kTexts.end(),
                                  [&](const PaymentText& text) { return text.key == key; });
  // &* turns the array iterator into a plain pointer; the end iterator must not be dereferenced,
  // hence the test first.
  return found == kTexts.end() ? nullptr : &*found;
}

// The stored text is returned unchanged, with any trailing space: "moneyAccounts.defaultName.bank"
// gives "Bank " in English, ready for something to be appended. Other texts, such as
// "journal.cancelPayment", have no such space, so withdrawPayment adds one before the payment id.
std::string paymentText(std::string_view key, std::string_view locale) {
  const PaymentText* text = findPaymentText(key);
  // An unknown key is not an error here: "payments.unknown" comes back as "payments.unknown" in
  // both languages.
  if (text == nullptr)
    return std::string(key);
  // Only the exact text "ar" selects Arabic. A regional form such as "ar-EG" gets English, so
  // callers have to reduce a locale to its language first.
  return std::string(locale == "ar" ? text->arabic : text->english);
}

namespace {

// The strict counterpart of paymentText, used for errors only. It takes no locale because the
// message of an error is kept in English and the code carries the key for translation.
std::string englishText(std::string_view key) {
  const PaymentText* text = findPaymentText(key);
  // Without this check a wrong key would become both code and message of a refusal, and nobody
  // would notice until a screen failed to translate it.
  if (text == nullptr)
    throw std::logic_error("Payment text missing from the catalogue: " + std::string(key));
  return std::string(text->english);
}

}  // namespace

// englishText runs before the AppError base is built, so with a missing key no PaymentError comes
// into being and the std::logic_error leaves the constructor instead; a handler for PaymentError
// does not catch it. The key is copied, so the view passed in need not outlive the error. For
// "payments.notFound" the message is "Payment not found." and the code "payments.notFound".
PaymentError::PaymentError(std::string_view key) : AppError(englishText(key), std::string(key)) {}

}  // namespace kestrova::app
