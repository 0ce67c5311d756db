#include "app/printing/session_report_rows.h"

#include <string>

#include "app/printing/print_format.h"
#include "app/printing/printing_error.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

struct SessionReportWords {
  std::string_view title, openTitle, cashier, opened, closed, opening, expected, counted,
      difference;
};

constexpr SessionReportWords kEnglishSessionWords{
    "Session report", "Session report (open)", "Cashier",  "Opened",
    "Closed",         "Opening cash",          "Expected", "Counted",
    "Difference"};
constexpr SessionReportWords kArabicSessionWords{
    "تقرير الجلسة", "تقرير الجلسة (مفتوحة)", "الكاشير", "فُتحت",
    "أُغلقت",        "النقد الافتتاحي",       "المتوقع", "المعدود",
    "الفرق"};

[[noreturn]] void unprintableSession() {
  throw PrintingError("printing.invalid_document");
}

std::string textOf(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t unitsOf(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  if (!value.is_number_integer())
    unprintableSession();
  return value.get<int64_t>();
}

ReceiptRow sessionRow(std::string content, RowStyle style, bool centered = false) {
  ReceiptRow row;
  row.text = std::move(content);
  row.style = style;
  row.centered = centered;
  return row;
}

ReceiptRow amountRow(std::string_view label, int64_t units, const std::string& currency,
                     std::string_view locale, RowStyle style = RowStyle::detail) {
  ReceiptRow row = sessionRow(std::string(label), style);
  row.amount = formatReceiptMoney(units, currency, locale);
  return row;
}

// The line of an account in a list of lines, or null.
const Json* lineOf(const Json& lines, const std::string& account) {
  if (!lines.is_array())
    return nullptr;
  for (const Json& line : lines)
    if (textOf(line, "money_account_sync_id") == account)
      return &line;
  return nullptr;
}

}  // namespace

std::vector<ReceiptRow> sessionReportRows(const Json& session, const Json& expected,
                                          std::string_view locale, std::string_view timeZone) {
  const Json& opening = memberOrNull(session, "openingCash");
  if (!session.is_object() || !opening.is_array())
    unprintableSession();
  const bool arabic = locale.substr(0, 2) == "ar";
  const SessionReportWords& words = arabic ? kArabicSessionWords : kEnglishSessionWords;
  const Json& closure = memberOrNull(session, "closure");
  const bool closed = closure.is_object();
  const Json& statement = closed ? memberOrNull(closure, "closingCash") : expected;

  std::vector<ReceiptRow> rows;
  rows.push_back(
      sessionRow(std::string(closed ? words.title : words.openTitle), RowStyle::title, true));
  rows.push_back(
      sessionRow(textOf(memberOrNull(session, "registerSnapshot"), "name"), RowStyle::meta, true));
  const auto detail = [&](std::string_view label, const std::string& value) {
    if (!value.empty())
      rows.push_back(sessionRow(std::string(label) + " · " + value, RowStyle::meta));
  };
  detail(words.cashier, textOf(session, "cashierName"));
  // A date runs left to right inside a line of either direction (isolated, so that an Arabic
  // line does not reorder its parts).
  const auto date = [&](const std::string& instant) {
    return instant.empty() ? std::string()
                           : "\u2066" + formatReceiptDate(instant, timeZone) + "\u2069";
  };
  detail(words.opened, date(textOf(session, "openedAt")));
  detail(words.closed, date(closed ? textOf(closure, "closedAt") : std::string()));
  for (const Json& line : opening) {
    if (textOf(line, "account_kind") != "cash")
      continue;
    const std::string account = textOf(line, "money_account_sync_id");
    const std::string currency = textOf(line, "currency");
    rows.push_back(sessionRow({}, RowStyle::rule));
    rows.push_back(sessionRow(textOf(line, "money_account_name"), RowStyle::body));
    rows.push_back(amountRow(words.opening, unitsOf(line, "amount_minor"), currency, locale));
    const Json* counted = lineOf(statement, account);
    if (!counted)
      continue;
    rows.push_back(
        amountRow(words.expected, unitsOf(*counted, "expected_minor"), currency, locale));
    if (memberOrNull(*counted, "declared_minor").is_number_integer()) {
      rows.push_back(
          amountRow(words.counted, unitsOf(*counted, "declared_minor"), currency, locale));
      rows.push_back(amountRow(words.difference, unitsOf(*counted, "difference_minor"), currency,
                               locale, RowStyle::total));
    }
  }
  return rows;
}

}  // namespace kestrova::app
