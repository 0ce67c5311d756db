#include "app/printing/invoice_rows.h"

#include <array>

#include "app/printing/print_format.h"
#include "app/printing/printing_error.h"
#include "app/printing/receipt_labels.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

constexpr std::string_view kDot = " · ";

[[noreturn]] void unprintable() {
  throw PrintingError("printing.invalid_document");
}

struct InvoiceWords {
  std::string_view number, issued, due, payment, cash, credit, customer, phone, notes, tax,
      cancelled;
};

constexpr InvoiceWords kEnglishWords{"Number", "Date",  "Due date", "Payment", "Cash",     "Credit",
                                     "Party",  "Phone", "Notes",    "Tax",     "Cancelled"};
constexpr InvoiceWords kArabicWords{"الرقم", "التاريخ", "تاريخ الاستحقاق", "الدفع",   "نقدي", "آجل",
                                    "الطرف", "الهاتف",  "ملاحظات",         "الضريبة", "ملغاة"};

struct TitleWords {
  std::string_view english, arabic;
};
constexpr std::array<TitleWords, 5> kTitles{{{"Invoice", "فاتورة"},
                                             {"Bill", "فاتورة شراء"},
                                             {"Credit note", "إشعار دائن"},
                                             {"Debit note", "إشعار مدين"},
                                             {"Delivery note", "إذن تسليم"}}};

bool isArabic(std::string_view locale) {
  return locale.substr(0, 2) == "ar" && (locale.size() == 2 || locale[2] == '-');
}

std::string text(const Json& data, std::string_view name) {
  const Json* value = presentMember(data, name);
  if (!value)
    return {};
  if (value->is_string())
    return value->get<std::string>();
  if (value->is_number())
    return value->dump();
  unprintable();
}

std::string title(const Json& data, bool arabic) {
  const std::string english = text(data, "title");
  if (!arabic)
    return english;
  for (const TitleWords& words : kTitles) {
    if (words.english == english)
      return std::string(words.arabic);
  }
  return english;
}

ReceiptRow makeRow(std::string content, RowStyle style, bool centered = false, double gap = 0) {
  ReceiptRow row;
  row.text = std::move(content);
  row.style = style;
  row.centered = centered;
  row.gapBeforeMm = gap;
  return row;
}

ReceiptRow rule() {
  return makeRow({}, RowStyle::rule);
}

std::string amountOf(const Json& data, std::string_view name, int digits) {
  const std::optional<int64_t> units = storageUnitsOfDecimal(text(data, name));
  if (!units)
    unprintable();
  return formatReceiptAmount(*units, digits);
}

void appendItems(const Json& data, const ReceiptLabels& labels, int digits,
                 std::vector<ReceiptRow>& rows) {
  const Json* lines = presentMember(data, "lines");
  if (!lines)
    return;
  if (!lines->is_array())
    unprintable();
  rows.push_back(rule());
  ReceiptRow header = makeRow(std::string(labels.item), RowStyle::tableHeader);
  header.columns = RowColumns{
      std::string(labels.quantity), std::string(labels.unitPrice), std::string(labels.total), {}};
  rows.push_back(std::move(header));
  for (const Json& line : *lines) {
    if (!line.is_object())
      unprintable();
    const Json* quantity = presentMember(line, "quantity");
    if (!quantity || !quantity->is_number())
      unprintable();
    std::string name = text(line, "name");
    if (const std::string unit = text(line, "unit"); !unit.empty()) {
      name += std::string(kDot) + unit;
    }
    ReceiptRow row = makeRow(std::move(name), RowStyle::item);
    row.columns = RowColumns{formatReceiptQuantity(quantity->get<double>()),
                             amountOf(line, "unitPrice", digits),
                             amountOf(line, "lineTotal", digits),
                             {}};
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::optional<int64_t> storageUnitsOfDecimal(std::string_view value) {
  if (value.empty())
    return std::nullopt;
  bool negative = false;
  if (value.front() == '-') {
    negative = true;
    value.remove_prefix(1);
  }
  const size_t point = value.find('.');
  const std::string_view whole = value.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : value.substr(point + 1);
  if (whole.empty() || whole.size() > 12 || fraction.size() > 4)
    return std::nullopt;
  int64_t units = 0;
  for (char c : whole) {
    if (c < '0' || c > '9')
      return std::nullopt;
    units = units * 10 + (c - '0');
  }
  for (size_t i = 0; i < 4; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9')
      return std::nullopt;
    units = units * 10 + (c - '0');
  }
  return negative ? -units : units;
}

std::vector<ReceiptRow> invoiceRows(const Json& data, const InvoiceBranding& branding,
                                    std::string_view locale) {
  if (!data.is_object())
    unprintable();
  const bool arabic = isArabic(locale);
  const InvoiceWords& words = arabic ? kArabicWords : kEnglishWords;
  const ReceiptLabels& labels = receiptLabels(locale);
  const std::string currency = text(data, "currency");
  const int digits = receiptFractionDigits(currency);
  const auto money = [&](std::string_view name) {
    return amountOf(data, name, digits) + " " + currencySymbol(currency, locale);
  };

  std::vector<ReceiptRow> rows;
  ReceiptRow brand = makeRow(branding.businessName, RowStyle::brand, true);
  brand.logoDataUri = branding.logoDataUri;
  rows.push_back(std::move(brand));
  rows.push_back(makeRow(branding.address, RowStyle::meta, true));
  ReceiptRow phone = makeRow(branding.phone, RowStyle::caption, true);
  phone.direction = TextDirection::ltr;
  rows.push_back(std::move(phone));
  rows.push_back(makeRow(title(data, arabic), RowStyle::title, true, 1.5));
  if (const Json* cancelled = presentMember(data, "cancelled");
      cancelled && cancelled->is_boolean() && cancelled->get<bool>()) {
    rows.push_back(makeRow(std::string(words.cancelled), RowStyle::caption, true));
  }
  // Details.
  const auto detail = [&](std::string_view label, std::string value, RowStyle style) {
    if (isBlankText(value))
      return;
    rows.push_back(makeRow(std::string(label) + std::string(kDot) + value, style));
  };
  detail(words.number, text(data, "number"), RowStyle::meta);
  detail(words.issued, text(data, "issuedAt"), RowStyle::meta);
  detail(words.due, text(data, "dueDate"), RowStyle::meta);
  const std::string paymentType = text(data, "paymentType");
  detail(words.payment,
         paymentType == "cash"     ? std::string(words.cash)
         : paymentType == "credit" ? std::string(words.credit)
                                   : paymentType,
         RowStyle::meta);
  // Recipient.
  const Json& party = memberOrNull(data, "party");
  if (party.is_object()) {
    detail(words.customer, text(party, "name"), RowStyle::body);
    detail(words.phone, text(party, "phone"), RowStyle::body);
  }
  appendItems(data, labels, digits, rows);
  // Totals.
  const auto amountRow = [&](std::string_view label, std::string amount, RowStyle style,
                             double gap) {
    ReceiptRow row = makeRow(std::string(label), style, false, gap);
    row.amount = std::move(amount);
    rows.push_back(std::move(row));
  };
  const auto nonZero = [&](std::string_view name) {
    const std::optional<int64_t> units = storageUnitsOfDecimal(text(data, name));
    return units && *units != 0;
  };
  amountRow(labels.subtotal, money("subtotal"), RowStyle::body, 2);
  if (nonZero("discount"))
    amountRow(labels.discount, money("discount"), RowStyle::body, 0);
  if (nonZero("tax"))
    amountRow(words.tax, money("tax"), RowStyle::body, 0);
  amountRow(labels.total, money("total"), RowStyle::total, 2);
  // Notes.
  if (const std::string notes = text(data, "notes"); !isBlankText(notes)) {
    rows.push_back(rule());
    rows.push_back(makeRow(notes, RowStyle::body, false, 0.8));
  }
  std::vector<ReceiptRow> shown;
  for (ReceiptRow& row : rows) {
    if (rowIsShown(row))
      shown.push_back(std::move(row));
  }
  return shown;
}

}  // namespace kestrova::app
