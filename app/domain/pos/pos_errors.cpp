#include "app/domain/pos/pos_errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace kestrova::app {
namespace {

constexpr std::string_view kGenericArabic = "تعذّر إكمال إجراء نقطة البيع هذا.";

// Sorted by code (findPosErrorText searches it).
constexpr std::array kTexts = std::to_array<PosErrorText>({
    {"binding_conflict",
     "Register ownership overlaps. Review its binding history before opening a session.",
     "ملكية نقطة البيع متداخلة. راجع سجل ربطها قبل فتح جلسة."},
    {"business_required", "Connect to the business to reassign a register from another device.",
     "اتصل بالنشاط التجاري لإعادة إسناد نقطة بيع من جهاز آخر."},
    {"cash_accounts_required", "Select at least one payment account.",
     "اختر حساب دفع واحدًا على الأقل."},
    {"cash_count_currencies", "Enter a count for each cash account in the session.",
     "أدخل العدّ لكل حساب نقدي في الجلسة."},
    {"cashier_identity_missing",
     "Refresh your account profile online once before opening a business session.",
     "حدّث ملف حسابك عبر الإنترنت مرة واحدة قبل فتح جلسة للنشاط التجاري."},
    {"checkout_binding_unavailable",
     "This device no longer owns the register. Ask a manager to review its assignment.",
     "لم يعد هذا الجهاز يملك نقطة البيع. اطلب من المدير مراجعة إسنادها."},
    {"checkout_cancelled", "", ""},
    {"checkout_cart_currency_mismatch",
     "This cart uses a different sale currency. Resume it on a register with the same currency.",
     "تستخدم هذه السلة عملة بيع مختلفة. استأنفها على نقطة بيع بالعملة نفسها."},
    {"checkout_cart_not_found", "", ""},
    {"checkout_cash_account_changed", "", ""},
    {"checkout_cashier_changed", "", ""},
    {"checkout_content_changed", "", ""},
    {"checkout_customer_required",
     "Set an active customer in POS settings, then return to Sell and review the sale again.",
     "عيّن عميلًا نشطًا في إعدادات نقطة البيع، ثم عد إلى البيع وراجع عملية البيع مرة أخرى."},
    {"checkout_digest_mismatch", "", ""},
    {"checkout_exchange_rate_changed",
     "Exchange rates changed. Correct the tender and review again.",
     "تغيّرت أسعار الصرف. صحّح مبلغ الدفع وراجع مرة أخرى."},
    {"checkout_exchange_rate_required",
     "Ask a manager to set the required exchange rate, then return to Sell.",
     "اطلب من المدير تعيين سعر الصرف المطلوب، ثم عد إلى البيع."},
    {"checkout_failure_code_required", "", ""},
    {"checkout_fenced", "This restored record is read-only.", "هذا السجل المستعاد للقراءة فقط."},
    {"checkout_held_sale_unavailable", "This held sale is no longer available in this session.",
     "عملية البيع المعلّقة هذه لم تعد متاحة في هذه الجلسة."},
    {"checkout_hold_empty", "Add products before holding the sale.",
     "أضف منتجات قبل تعليق عملية البيع."},
    {"checkout_hold_required", "Hold the current sale before resuming another sale.",
     "علّق عملية البيع الحالية قبل استئناف عملية بيع أخرى."},
    {"checkout_intent_locked", "", ""},
    {"checkout_intent_not_found", "", ""},
    {"checkout_invalid_content", "", ""},
    {"checkout_invalid_discount", "Enter a valid, non-negative discount amount.",
     "أدخل مبلغ خصم صالحًا وغير سالب."},
    {"checkout_invalid_terms", "Check the tender amounts and exchange-rate rounding.",
     "تحقق من مبالغ الدفع وتقريب سعر الصرف."},
    {"checkout_location_unavailable",
     "The register location is unavailable. Ask a manager to review its settings.",
     "موقع نقطة البيع غير متاح. اطلب من المدير مراجعة إعداداتها."},
    {"checkout_outcome_unresolved",
     "Recover the original checkout before retrying. Do not take another payment.",
     "استرجع عملية الدفع الأصلية قبل إعادة المحاولة. لا تستلم دفعة أخرى."},
    {"checkout_pending_close",
     "Finish or explicitly empty the saved draft, and resolve all checkout attempts before "
     "closing.",
     "أكمل المسودة المحفوظة أو أفرغها صراحةً، وعالج كل محاولات الدفع قبل الإغلاق."},
    {"checkout_price_list_unavailable", "", ""},
    {"checkout_price_or_unit_changed",
     "Price or selling unit changed. Remove the affected product and add it again.",
     "تغيّر السعر أو وحدة البيع. أزل المنتج المتأثر ثم أضفه مرة أخرى."},
    {"checkout_revision_conflict", "The cart changed. Reopen Sell to see the current cart.",
     "تغيّرت السلة. أعد فتح البيع لرؤية السلة الحالية."},
    {"checkout_revision_required", "", ""},
    {"checkout_sale_disallowed", "", ""},
    {"checkout_session_unavailable",
     "This session is closed or conflicted. Preserve the cart and ask a manager to review the "
     "session.",
     "هذه الجلسة مغلقة أو متعارضة. احتفظ بالسلة واطلب من المدير مراجعة الجلسة."},
    {"checkout_stock_shortage",
     "Not enough valued stock at this register location. Reduce the quantity or ask a manager to "
     "replenish stock.",
     "لا يوجد مخزون مقيَّم كافٍ في موقع نقطة البيع هذه. قلّل الكمية أو اطلب من المدير تزويد "
     "المخزون."},
    {"checkout_workspace_changed", "", ""},
    {"drawer_ambiguous", "The cash account belongs to more than one open drawer",
     "حساب النقد تابع لأكثر من درج مفتوح"},
    {"exchange_account_required",
     "Choose an active payment account in the exchange currency from this register.",
     "اختر حساب دفع نشطًا بعملة الاستبدال من نقطة البيع هذه."},
    {"exchange_changed", "This exchange changed or is locked. Reload it before continuing.",
     "تغيّر هذا الاستبدال أو أصبح مقفلًا. أعد تحميله قبل المتابعة."},
    {"exchange_cost_required",
     "The inventory cost of a returned item is unavailable. Update its stock cost records, then "
     "submit again.",
     "تكلفة المخزون لصنف مرتجع غير متاحة. حدّث سجلات تكلفة مخزونه ثم أرسل مرة أخرى."},
    {"exchange_invalid",
     "Select returned and replacement products, enter positive quantities and valid non-negative "
     "prices.",
     "اختر المنتجات المرتجعة والبديلة، وأدخل كميات موجبة وأسعارًا صالحة غير سالبة."},
    {"exchange_rate_required",
     "Ask a manager to set today's exchange rate for the refund currency, then return to Returns.",
     "اطلب من المدير تعيين سعر صرف اليوم لعملة الاسترداد، ثم عد إلى المرتجعات."},
    {"exchange_references_changed",
     "A product, unit, location or currency changed. Review and save the draft again.",
     "تغيّر منتج أو وحدة أو موقع أو عملة. راجع المسودة واحفظها مرة أخرى."},
    {"exchange_session_changed",
     "Save this draft again in the current POS session before submitting.",
     "احفظ هذه المسودة مرة أخرى في جلسة نقطة البيع الحالية قبل الإرسال."},
    {"exchange_session_required", "Open a POS session before creating an exchange.",
     "افتح جلسة نقطة بيع قبل إنشاء استبدال."},
    {"invalid_cash_accounts",
     "Choose active payment accounts without selecting the same account twice.",
     "اختر حسابات دفع نشطة دون اختيار الحساب نفسه مرتين."},
    {"invalid_cash_count", "Enter a valid non-negative cash amount.",
     "أدخل مبلغًا نقديًا صالحًا وغير سالب."},
    {"invalid_configuration", "Check the register configuration and try again.",
     "تحقق من إعدادات نقطة البيع وحاول مرة أخرى."},
    {"invalid_currency", "Choose a supported account currency.", "اختر عملة حساب مدعومة."},
    {"invalid_default_currency", "Choose a sale currency enabled in Company Settings.",
     "اختر عملة بيع مفعّلة في إعدادات الشركة."},
    {"invalid_disallowed_categories", "", ""},
    {"invalid_handover_target", "Enter the other device’s installation ID.",
     "أدخل معرّف التثبيت للجهاز الآخر."},
    {"invalid_location", "Choose an active location.", "اختر موقعًا نشطًا."},
    {"invalid_numbering",
     "The receipt numbering series is invalid or conflicted. Ask a manager to review it.",
     "سلسلة ترقيم الإيصالات غير صالحة أو متعارضة. اطلب من المدير مراجعتها."},
    {"invalid_price_list", "Choose an active price list.", "اختر قائمة أسعار نشطة."},
    {"invalid_projection_owner", "", ""},
    {"invalid_register_price_lists",
     "Choose a default price list and select each additional active list once.",
     "اختر قائمة أسعار افتراضية، واختر كل قائمة نشطة إضافية مرة واحدة."},
    {"invalid_return", "Enter valid return quantities.", "أدخل كميات إرجاع صالحة."},
    {"invalid_sale_aggregate", "", ""},
    {"location_locked",
     "This register has history. Create another register to use a different location.",
     "لنقطة البيع هذه سجل سابق. أنشئ نقطة بيع أخرى لاستخدام موقع مختلف."},
    {"missing_historical_cash_account",
     "A historical payment account is unavailable. Restore its reference before retrying.",
     "حساب دفع سابق غير متاح. استعد مرجعه قبل إعادة المحاولة."},
    {"numbering_location_code_required",
     "Set a location code using 1–12 Latin letters, digits or underscores before POS numbering "
     "setup.",
     "عيّن رمزًا للموقع من 1 إلى 12 حرفًا لاتينيًا أو رقمًا أو شرطة سفلية قبل إعداد ترقيم نقطة "
     "البيع."},
    {"numbering_setup_required",
     "Connect to prepare receipt numbers for this device in POS settings. Ask a manager to "
     "complete setup.",
     "اتصل لتجهيز أرقام الإيصالات لهذا الجهاز في إعدادات نقطة البيع. اطلب من المدير إكمال "
     "الإعداد."},
    {"numbering_storage_failed",
     "This device could not save receipt numbers. Ask a manager to check device storage before "
     "starting a new series.",
     "تعذّر على هذا الجهاز حفظ أرقام الإيصالات. اطلب من المدير فحص تخزين الجهاز قبل بدء سلسلة "
     "جديدة."},
    {"register_name_required", "Enter a register name.", "أدخل اسم نقطة البيع."},
    {"register_not_bound",
     "Assign or recover this register on this device before opening a session.",
     "أسند نقطة البيع هذه أو استعدها على هذا الجهاز قبل فتح جلسة."},
    {"register_not_found", "Register not found.", "لم يتم العثور على نقطة البيع."},
    {"register_not_unassigned",
     "This register already has a device assignment. Refresh before changing its device.",
     "نقطة البيع هذه مسندة إلى جهاز بالفعل. حدّث الصفحة قبل تغيير جهازها."},
    {"register_owned_elsewhere",
     "This installation does not own the register. Its owner must hand it over.",
     "هذا التثبيت لا يملك نقطة البيع. يجب على مالكها تسليمها."},
    {"register_retired", "This register is retired. Choose an active register.",
     "نقطة البيع هذه متوقفة عن العمل. اختر نقطة بيع نشطة."},
    {"required_audit_missing", "", ""},
    {"required_projection_missing", "", ""},
    {"return_allowance_changed",
     "Another return changed the remaining allowance. Go back and review again.",
     "غيّر مرتجع آخر الكمية المتبقية المسموح بها. عد وراجع مرة أخرى."},
    {"return_amount_exceeded", "Refund exceeds the remaining original sale amount.",
     "المبلغ المسترد يتجاوز المبلغ المتبقي من عملية البيع الأصلية."},
    {"return_base_currency_changed",
     "The business base currency differs from the original sale. This refund requires "
     "accounting review.",
     "العملة الأساسية للنشاط التجاري تختلف عن عملية البيع الأصلية. يتطلب هذا الاسترداد مراجعة "
     "محاسبية."},
    {"return_binding_unavailable",
     "Refunds require the original register under its current owning device.",
     "يتطلب الاسترداد نقطة البيع الأصلية على الجهاز المالك لها حاليًا."},
    {"return_cash_account_required",
     "The original payment account must be active and linked to the current session to issue "
     "this refund.",
     "يجب أن يكون حساب الدفع الأصلي نشطًا ومرتبطًا بالجلسة الحالية لإصدار هذا الاسترداد."},
    {"return_conflict",
     "Competing returns require correction before another local return can "
     "be made.",
     "تتطلب المرتجعات المتعارضة تصحيحًا قبل إجراء مرتجع محلي آخر."},
    {"return_quantity_exceeded", "Return quantity exceeds the remaining sold quantity.",
     "كمية الإرجاع تتجاوز الكمية المباعة المتبقية."},
    {"return_sale_missing", "The original completed sale has not arrived yet. Sync and retry.",
     "لم تصل عملية البيع الأصلية المكتملة بعد. زامن البيانات وأعد المحاولة."},
    {"return_session_unavailable", "Open an eligible session on the original register to refund.",
     "افتح جلسة مؤهلة على نقطة البيع الأصلية لإجراء الاسترداد."},
    {"return_settlement_unrepresentable",
     "This quantity cannot be refunded exactly in the original tender currencies. Adjust "
     "quantities or return the full remaining quantity.",
     "لا يمكن استرداد هذه الكمية بدقة بعملات الدفع الأصلية. عدّل الكميات أو أرجع كامل الكمية "
     "المتبقية."},
    {"session_already_closed", "This session is already closed. Its recorded count cannot change.",
     "هذه الجلسة مغلقة بالفعل. لا يمكن تغيير العدّ المسجّل لها."},
    {"session_not_found", "Session not found.", "لم يتم العثور على الجلسة."},
    {"session_open", "Close the existing session before making this change.",
     "أغلق الجلسة الحالية قبل إجراء هذا التغيير."},
    {"session_owned_elsewhere",
     "Only the original cashier on the originating installation can close this session.",
     "لا يمكن إغلاق هذه الجلسة إلا من قِبل أمين الصندوق الأصلي على التثبيت الذي فتحها."},
    {"too_many_cash_accounts", "Select fewer payment accounts.", "اختر عددًا أقل من حسابات الدفع."},
    {"workspace_changed", "The active account changed. Reopen POS and try again.",
     "تغيّر الحساب النشط. أعد فتح نقطة البيع وحاول مرة أخرى."},
});

constexpr std::string_view kShortageCode = "checkout_stock_shortage";

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool saysInsufficientStock(std::string_view text) {
  const std::string folded = lowered(text);
  const std::size_t insufficient = folded.find("insufficient");
  return insufficient != std::string::npos &&
         folded.find("stock", insufficient + 12) != std::string::npos;
}

std::string textOf(const PosErrorText& entry, std::string_view locale) {
  if (entry.english.empty())
    return std::string(locale == "ar" ? kGenericArabic : kPosGenericErrorEnglish);
  return std::string(locale == "ar" ? entry.arabic : entry.english);
}

const PosErrorText& requireText(std::string_view code) {
  const PosErrorText* entry = findPosErrorText(code);
  if (entry == nullptr)
    throw std::logic_error("POS error code without a catalogue entry: " + std::string(code));
  return *entry;
}

std::string englishOf(std::string_view code) {
  return textOf(requireText(code), "en");
}

}  // namespace

std::span<const PosErrorText> posErrorTexts() {
  return kTexts;
}

const PosErrorText* findPosErrorText(std::string_view code) {
  const auto found = std::lower_bound(
      kTexts.begin(), kTexts.end(), code,
      [](const PosErrorText& entry, std::string_view wanted) { return entry.code < wanted; });
  return found != kTexts.end() && found->code == code ? &*found : nullptr;
}

std::string posErrorMessage(std::string_view keyOrText, std::string_view locale) {
  constexpr std::string_view kPrefix = "pos.";
  if (keyOrText.substr(0, kPrefix.size()) == kPrefix) {
    if (const PosErrorText* entry = findPosErrorText(keyOrText.substr(kPrefix.size())))
      return textOf(*entry, locale);
  }
  if (saysInsufficientStock(keyOrText))
    return textOf(*findPosErrorText(kShortageCode), locale);
  return std::string(locale == "ar" ? kGenericArabic : kPosGenericErrorEnglish);
}

PosOperationError::PosOperationError(std::string_view code)
    : AppError(englishOf(code), "pos." + std::string(code)) {}

PosRuntimeError::PosRuntimeError(std::string_view code)
    : AppError(englishOf(code), "pos." + std::string(code)) {}

}  // namespace kestrova::app
