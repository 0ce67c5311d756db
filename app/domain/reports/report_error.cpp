#include "app/domain/reports/report_error.h"

#include <array>

namespace kestrova::app {
namespace {

// One entry per case: a code raised with two texts has both.
// clang-format off
constexpr std::array<ErrorText, 10> kReportTexts = {{
    {kCashFlowUnclassifiedSource,
     "This period contains a cash transaction whose operating, investing or financing classification is not supported yet. Review its journal before using a cash flow statement.",
     "تتضمن هذه الفترة حركة نقدية لا يُدعم بعد تصنيفها تشغيلية أو استثمارية أو تمويلية. راجع قيدها قبل استخدام قائمة التدفقات النقدية."},
    {kInventoryPolicyUnavailable, "Inventory accounting policy is unavailable",
     "سياسة محاسبة المخزون غير متاحة."},
    {kReportInvalidDates, "Enter a valid date range.", "أدخل نطاق تواريخ صحيحاً."},
    {kReportInvalidJournalDates,
     "Some journal entries have invalid dates. Correct them before running this report.",
     "لبعض قيود اليومية تواريخ غير صحيحة. صحّحها قبل عرض هذا التقرير."},
    {kReportInvalidPage, "Page size must be from 1 to 100.",
     "يجب أن يكون حجم الصفحة من 1 إلى 100."},
    {kReportInvalidStockDates,
     "Some stock movements have invalid dates. Correct them before running this report.",
     "لبعض حركات المخزون تواريخ غير صحيحة. صحّحها قبل عرض هذا التقرير."},
    {kReportSelectionRequired, "Select a party to view its statement.",
     "اختر طرفاً لعرض كشف حسابه."},
    {kReportSelectionRequired, "Select a cash or bank account.",
     "اختر حساب صندوق أو حساباً مصرفياً."},
    {kReportStopped, "The report was stopped.", "أُوقف التقرير."},
    {kReportUnknown, "Unknown report: ", "تقرير غير معروف: "},
}};
// clang-format on

}  // namespace

std::span<const ErrorText> reportErrorTexts() {
  return kReportTexts;
}

}  // namespace kestrova::app
