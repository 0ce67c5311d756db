// A refusal reaches the person in the language the screens were switched to: one refusal of each
// module, asked through the front end's console on the real host behind the in-process bridge and
// a workspace in a temporary data folder, answers with the same code in English and in Arabic, and
// with the module's text of that language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "tests/cli/shop_console_test.h"

namespace kestrova::cli {
namespace {

struct Refusal {
  const char* module;
  const char* op;
  const char* args;     // JSON
  const char* code;     // nullptr: the refusal has none
  const char* english;  // exactly as the module words it
  const char* arabic;
};

const Refusal kRefusals[] = {
    {"console", "nope.op", "{}", "console.unknown_operation", "Unknown operation: nope.op",
     "عملية غير معروفة: nope.op"},
    {"console arguments", "categories.create", "{}", "console.invalid_argument",
     "Missing argument: name", "قيمة ناقصة للوسيط: name"},
    {"console arguments", "chart-of-accounts.get", R"({"id": "x"})", "console.invalid_argument",
     "Argument id must be the id of a record of chart-of-accounts",
     "الوسيط id يجب أن يكون معرّف سجل من chart-of-accounts"},
    {"catalog", "categories.get", R"({"id": 999})", nullptr, "Category not found",
     "الفئة غير موجودة."},
    {"money", "workspace.set-currency", R"({"code": "XYZ"})", "money.errors.unsupported_currency",
     "Choose a supported currency.", "اختر عملة مدعومة."},
    {"exchange rates", "exchange-rates.create",
     R"({"rateDate": "2026-01-01", "fromCurrency": "EUR", "toCurrency": "USD", "rate": 0})",
     nullptr, "Exchange rate must be positive", "يجب أن يكون سعر الصرف موجباً."},
    {"settings", "workspace.set-country", R"({"code": "ZZZ"})", nullptr, "Invalid business country",
     "رمز البلد غير صالح: أدخل حرفين لاتينيين أو اترك الحقل فارغاً."},
    {"workspaces", "workspaces.switch", R"({"id": "no-such-workspace"})", nullptr,
     "Account not found.", "مساحة العمل غير موجودة."},
    {"chart", "chart-of-accounts.get", R"({"id": 99999})",
     "home.modules.accounting.chartOfAccounts.errors.notFound", "Account not found.",
     "الحساب غير موجود."},
    {"journals", "journal-entries.post",
     R"({"syncId": "j1", "effectiveOn": "2026-01-05", "reason": "r", "evidenceRef": "e",
         "currency": "USD", "lines": []})",
     "journal.adjustmentLines", "Enter between two and 100 balanced journal lines.",
     "أدخل من سطرين إلى 100 سطر متوازن في القيد."},
    {"posting", "book-locks.create", R"({"endsOn": "2026-01-01", "reason": "  "})",
     "reason_required", "Enter a reason for locking or unlocking the books",
     "أدخل سبب قفل الدفاتر أو فتحها."},
    {"reports", "reports.statement-of-account", "{}", "report_selection_required",
     "Select a party to view its statement.", "اختر طرفاً لعرض كشف حسابه."},
    {"period ends", "fiscal-transfers.review",
     R"({"startsOn": "2026-02-01", "endsOn": "2026-01-01"})", "invalid_date",
     "Enter a valid period.", "أدخل فترة صحيحة."},
    {"point of sale", "pos-registers.get", R"({"id": 999})", "pos.register_not_found",
     "Register not found.", "لم يتم العثور على نقطة البيع."},
    {"inventory", "stock-alerts.get", R"({"id": 999})", "stock_alert_not_found",
     "Stock alert not found", "لم يُعثر على تنبيه المخزون."},
    {"documents", "invoices.get", R"({"id": 999})", "documents.notFound", "Document not found",
     "المستند غير موجود"},
    {"payments", "payments.get", R"({"id": 999})", "payments.notFound", "Payment not found.",
     "الدفعة غير موجودة."},
};

class RefusalLanguageTest : public ShopConsoleTest {
 protected:
  Json refusalIn(const std::string& language, const Refusal& refusal) {
    ok("app.set-language", {{"language", language}});
    const Json answer = service_->call(refusal.op, Json::parse(refusal.args));
    EXPECT_TRUE(answer.contains("error")) << refusal.op << ": " << answer.dump();
    const Json error = answer.value("error", Json::object());
    const Json code = refusal.code ? Json(refusal.code) : Json();
    EXPECT_EQ(error.value("code", Json()), code) << refusal.module << " in " << language;
    return error.value("message", Json());
  }
};

TEST_F(RefusalLanguageTest, EachModuleRefusesInEnglishAndInArabicUnderTheSameCode) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.module);
    EXPECT_EQ(refusalIn("en", refusal), refusal.english);
    EXPECT_EQ(refusalIn("ar", refusal), refusal.arabic);
  }
}

}  // namespace
}  // namespace kestrova::cli
