#include "app/console/error_texts.h"

#include <array>
#include <utility>

#include "app/console/console_error.h"

namespace kestrova::app {
namespace {

// The console's texts: the two parts that frame an argument's own texts ("Argument <name> must be
// <what>"), then whole texts and beginnings of texts followed by the name or detail they carry.
// clang-format off
constexpr std::array<ErrorText, 18> kConsoleTexts = {{
  {kInvalidArgumentCode, "Argument ", "الوسيط "},
  {kInvalidArgumentCode, " must be ", " يجب أن يكون "},
  {kMalformedLineCode, "Malformed console line: ", "سطر طلب غير صالح: "},
  {kMalformedLineCode, "Malformed request: ", "طلب غير صالح: "},
  {kUnknownOperationCode, "Unknown operation: ", "عملية غير معروفة: "},
  {kUnknownOperationCode, "Unknown resource: ", "مورد غير معروف: "},
  {kInvalidArgumentCode, "Missing argument: ", "قيمة ناقصة للوسيط: "},
  {kInvalidArgumentCode, "Unknown argument: ", "وسيط غير معروف: "},
  {kInvalidArgumentCode, "Invalid argument: ", "قيمة غير صالحة للوسيط: "},
  {kInvalidArgumentCode, "The active workspace is not set up yet.",
   "مساحة العمل النشطة لم تُجهَّز بعد."},
  {kInvalidArgumentCode, "Argument id or syncId is required", "أدخل الوسيط id أو syncId."},
  {kInvalidArgumentCode, "Arguments startDate and endDate go together",
   "أدخل الوسيطين startDate وendDate معاً أو اتركهما معاً."},
  {kInvalidArgumentCode, "Argument partyId or moneyAccountId is required",
   "أدخل الوسيط partyId أو moneyAccountId."},
  {kInvalidArgumentCode, "No such inventory close", "إقفال المخزون هذا غير موجود."},
  {kInvalidArgumentCode, "No such inventory count", "جرد المخزون هذا غير موجود."},
  {kInvalidArgumentCode, "No such book lock", "قفل الدفاتر هذا غير موجود."},
  {kInvalidArgumentCode, "Only the newest active book lock can be lifted",
   "لا يمكن رفع إلا أحدث قفل نشط للدفاتر."},
  {kInvalidArgumentCode, "No opening balance has id ", "لا يوجد رصيد افتتاحي بالمعرّف "},
}};
// clang-format on

// What an argument must be ("Argument rate must be a number"): whole texts, then the beginnings
// of texts that go on with names or details kept as they are.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kExpectations = {{
    {"text", "نصاً"},
    {"an integer", "عدداً صحيحاً"},
    {"a number", "رقماً"},
    {"true or false", "صحيحاً أو خطأ (true أو false)"},
    {"a date (YYYY-MM-DD)", "تاريخاً بالشكل YYYY-MM-DD"},
    {"a currency code", "رمز عملة"},
    {"an object of language to text", "كائناً يربط كل لغة بنص"},
    {"a list of texts", "قائمة نصوص"},
    {"a list of objects", "قائمة كائنات"},
    {"an object", "كائناً"},
    {"a list of ids", "قائمة معرّفات"},
    {"records", "سجلات"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExpectationStarts = {{
    {"one of: ", "إحدى القيم: "},
    {"the id of a record of ", "معرّف سجل من "},
    {"entries of the form ", "مدخلات بالشكل "},
    {"records with ", "سجلات فيها "},
}};

std::string arabicExpectation(std::string_view english) {
  for (const auto& [text, arabic] : kExpectations) {
    if (text == english)
      return std::string(arabic);
  }
  for (const auto& [start, arabic] : kExpectationStarts) {
    if (english.starts_with(start))
      return std::string(arabic) + std::string(english.substr(start.size()));
  }
  return std::string(english);
}

// "Argument <name> must be <what>" or "Argument <name>: <why>" in Arabic; nullopt for another
// form of text.
std::optional<std::string> argumentText(std::string_view message) {
  const ErrorText& argument = kConsoleTexts[0];
  const ErrorText& mustBe = kConsoleTexts[1];
  if (!message.starts_with(argument.english))
    return std::nullopt;
  const std::string_view rest = message.substr(argument.english.size());
  if (const size_t at = rest.find(mustBe.english); at != std::string_view::npos) {
    return std::string(argument.arabic) + std::string(rest.substr(0, at)) +
           std::string(mustBe.arabic) + arabicExpectation(rest.substr(at + mustBe.english.size()));
  }
  if (rest.find(": ") != std::string_view::npos)
    return std::string(argument.arabic) + std::string(rest);
  return std::nullopt;
}

}  // namespace

std::span<const ErrorText> consoleErrorTexts() {
  return kConsoleTexts;
}

std::optional<std::string> consoleErrorText(const AppError& error, std::string_view locale) {
  if (!error.code().starts_with("console."))
    return std::nullopt;
  const std::string message = error.userMessage();
  if (locale != "ar")
    return message;
  if (error.code() == kInvalidArgumentCode) {
    if (std::optional<std::string> argument = argumentText(message))
      return argument;
  }
  for (const ErrorText& text : std::span(kConsoleTexts).subspan(2)) {
    if (text.key != error.code())
      continue;
    if (text.english == message)
      return std::string(text.arabic);
    if (isTextBeginning(text) && message.starts_with(text.english))
      return std::string(text.arabic) + message.substr(text.english.size());
  }
  return std::nullopt;
}

}  // namespace kestrova::app
