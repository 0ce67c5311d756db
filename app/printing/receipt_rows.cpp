#include "app/printing/receipt_rows.h"

#include <string>

#include "app/printing/print_format.h"
#include "app/printing/receipt_labels.h"

namespace kestrova::app {
namespace {

constexpr std::string_view kMiddleDot = " · ";

ReceiptRow textRow(std::string text, RowStyle style, bool centered = false,
                   double gapBeforeMm = 0) {
  ReceiptRow row;
  row.text = std::move(text);
  row.style = style;
  row.centered = centered;
  row.gapBeforeMm = gapBeforeMm;
  return row;
}

ReceiptRow leftToRight(ReceiptRow row) {
  row.direction = TextDirection::ltr;
  return row;
}

ReceiptRow amountRow(std::string_view label, std::string amount, RowStyle style,
                     double gapBeforeMm = 0) {
  ReceiptRow row = textRow(std::string(label), style, false, gapBeforeMm);
  row.amount = std::move(amount);
  return row;
}

ReceiptRow ruleRow() {
  ReceiptRow row;
  row.style = RowStyle::rule;
  return row;
}

// "Exchange rate: 1 EUR = 1.1 USD" in the receipt's language, as one line of text: in Arabic the
// words and the figures then read right to left in their natural order.
ReceiptRow rateRow(const PrintRate& rate, std::string_view locale, const ReceiptLabels& labels) {
  return textRow(std::string(labels.exchangeRate) + ": 1 " + currencySymbol(rate.from, locale) +
                     " = " + rate.value + " " + currencySymbol(rate.to, locale),
                 RowStyle::detail);
}

std::string_view kindLabel(const PosPrintDocument& document, const ReceiptLabels& labels) {
  if (document.kind == "refund")
    return labels.refund;
  if (document.kind == "draft")
    return labels.draft;
  if (document.kind == "test")
    return labels.test;
  return labels.sale;
}

std::string_view tenderLabel(const PrintTender& tender, bool draft, const ReceiptLabels& labels) {
  if (tender.kind == "change")
    return labels.change;
  if (tender.kind == "refund")
    return labels.refunded;
  return draft ? labels.planned : labels.received;
}

void appendHeading(const PosPrintDocument& document, const ReceiptLabels& labels,
                   std::vector<ReceiptRow>& rows) {
  ReceiptRow brand = textRow(document.registerName, RowStyle::brand, true);
  brand.logoDataUri = document.businessLogoDataUri;
  rows.push_back(std::move(brand));
  rows.push_back(textRow(document.header, RowStyle::meta, true, 0.8));
  rows.push_back(textRow(std::string(kindLabel(document, labels)), RowStyle::title, true, 1.5));
  rows.push_back(leftToRight(textRow(document.reference, RowStyle::caption, true)));
  if (document.originalReference && !document.originalReference->empty()) {
    rows.push_back(textRow(std::string(labels.original), RowStyle::meta, true));
    rows.push_back(leftToRight(textRow(*document.originalReference, RowStyle::caption, true)));
  }
  if (!document.completedAt.empty()) {
    rows.push_back(leftToRight(textRow(formatReceiptDate(document.completedAt, document.timeZone),
                                       RowStyle::caption, true)));
  }
  rows.push_back(textRow(document.customerName, RowStyle::body, false, 0.8));
}

void appendItems(const PosPrintDocument& document, const ReceiptLabels& labels, int digits,
                 std::vector<ReceiptRow>& rows) {
  rows.push_back(ruleRow());
  ReceiptRow header = textRow(std::string(labels.item), RowStyle::tableHeader);
  header.columns = RowColumns{
      std::string(labels.quantity), std::string(labels.unitPrice), std::string(labels.total), {}};
  rows.push_back(std::move(header));
  const bool draft = document.kind == "draft";
  for (const PrintItem& item : document.items) {
    std::string name = item.name;
    if (draft && !item.unit.empty())
      name += std::string(kMiddleDot) + item.unit;
    ReceiptRow row = textRow(std::move(name), RowStyle::item);
    RowColumns columns{formatReceiptQuantity(item.quantity),
                       formatReceiptAmount(item.unitPriceMinor, digits),
                       formatReceiptAmount(item.netMinor, digits),
                       {}};
    if (item.discountMinor != 0) {
      columns.discount =
          std::string(labels.discount) + " " + formatReceiptAmount(item.discountMinor, digits);
    }
    row.columns = std::move(columns);
    rows.push_back(std::move(row));
  }
}

void appendTotals(const PosPrintDocument& document, const ReceiptLabels& labels,
                  std::vector<ReceiptRow>& rows) {
  const auto money = [&](int64_t minor, std::string_view currency) {
    return formatReceiptMoney(minor, currency, document.locale);
  };
  int64_t discounts = 0;
  for (const PrintItem& item : document.items)
    discounts += item.discountMinor;
  if (discounts != 0) {
    rows.push_back(amountRow(labels.subtotal,
                             money(document.totalMinor + discounts, document.currency),
                             RowStyle::body, 2));
    rows.push_back(
        amountRow(labels.discount, money(-discounts, document.currency), RowStyle::body));
  }
  rows.push_back(
      amountRow(labels.total, money(document.totalMinor, document.currency), RowStyle::total, 2));
  if (document.saleRate)
    rows.push_back(rateRow(*document.saleRate, document.locale, labels));
  rows.push_back(ruleRow());
  if (document.paymentDifferenceMinor) {
    rows.push_back(amountRow(labels.paymentDifference,
                             money(*document.paymentDifferenceMinor, document.currency),
                             RowStyle::body, 0.8));
  }
  const bool draft = document.kind == "draft";
  for (const PrintTender& tender : document.tenders) {
    std::string label(tenderLabel(tender, draft, labels));
    if (!tender.accountName.empty())
      label += std::string(kMiddleDot) + tender.accountName;
    rows.push_back(amountRow(
        label, money(tender.minor, tender.currency.empty() ? document.currency : tender.currency),
        RowStyle::body, 0.8));
    if (tender.rate)
      rows.push_back(rateRow(*tender.rate, document.locale, labels));
  }
  if (document.remainingMinor) {
    rows.push_back(amountRow(labels.remaining, money(*document.remainingMinor, document.currency),
                             RowStyle::body, 0.8));
  }
}

void appendFooter(const PosPrintDocument& document, std::vector<ReceiptRow>& rows) {
  if (isBlankText(document.footer))
    return;
  rows.push_back(ruleRow());
  rows.push_back(textRow(document.footer, RowStyle::footer, true));
}

std::vector<ReceiptRow> shownRows(std::vector<ReceiptRow> rows) {
  std::vector<ReceiptRow> shown;
  shown.reserve(rows.size());
  for (ReceiptRow& row : rows) {
    if (rowIsShown(row))
      shown.push_back(std::move(row));
  }
  return shown;
}

}  // namespace

std::vector<ReceiptRow> posReceiptRows(const PosPrintDocument& document) {
  const ReceiptLabels& labels = receiptLabels(document.locale);
  const int digits = receiptFractionDigits(document.currency);
  std::vector<ReceiptRow> rows;
  appendHeading(document, labels, rows);
  appendItems(document, labels, digits, rows);
  appendTotals(document, labels, rows);
  rows.push_back(textRow(document.note, RowStyle::body, false, 1.5));
  appendFooter(document, rows);
  return shownRows(std::move(rows));
}

std::vector<ReceiptRow> testReceiptRows(const PosPrintDocument& document) {
  const ReceiptLabels& labels = receiptLabels(document.locale);
  std::vector<ReceiptRow> rows;
  rows.push_back(ruleRow());
  rows.push_back(textRow(std::string(labels.test), RowStyle::title, true));
  ReceiptRow brand = textRow(document.registerName, RowStyle::brand, true);
  brand.logoDataUri = document.businessLogoDataUri;
  rows.push_back(std::move(brand));
  rows.push_back(textRow(document.header, RowStyle::body, true));
  rows.push_back(leftToRight(textRow("English · 0123456789", RowStyle::body)));
  ReceiptRow arabic = textRow("العربية · 0123456789", RowStyle::body);
  arabic.direction = TextDirection::rtl;
  rows.push_back(std::move(arabic));
  rows.push_back(ruleRow());
  rows.push_back(textRow(document.note, RowStyle::detail));
  rows.push_back(textRow(document.footer, RowStyle::footer, true));
  rows.push_back(ruleRow());
  return shownRows(std::move(rows));
}

std::vector<ReceiptRow> connectionTestRows(std::string_view isoTime, std::string_view locale) {
  const ReceiptLabels& labels = receiptLabels(locale);
  return {textRow(std::string(labels.connectionTest), RowStyle::title, true),
          leftToRight(textRow(std::string(isoTime), RowStyle::meta, true)),
          textRow("TEST OK", RowStyle::footer, true)};
}

std::vector<ReceiptRow> printDocumentRows(const PosPrintDocument& document) {
  return document.kind == "test" ? testReceiptRows(document) : posReceiptRows(document);
}

}  // namespace kestrova::app
