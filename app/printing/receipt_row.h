// A receipt described as rows: styled text lines, amount lines, table rows, rules and a logo.
//
// Rows are what the layout places on a roll (receipt_layout.h); print documents become rows
// (receipt_rows.h), and rows documents (invoices, connection tests) carry them already. Pure data.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/text_direction.h"
#include "base/json.h"

namespace kestrova::app {

enum class RowStyle {
  brand,
  title,
  meta,
  caption,
  tableHeader,
  item,
  detail,
  total,
  body,
  footer,
  rule,
};

// The size of a style's em in millimetres and whether it is set in the semibold face.
struct StyleDefinition {
  RowStyle style;
  std::string_view name;
  double sizeMm;
  bool semibold;
};
extern const std::array<StyleDefinition, 10> kTextStyles;
const StyleDefinition& styleDefinition(RowStyle style);  // not for RowStyle::rule
std::string_view rowStyleName(RowStyle style);
std::optional<RowStyle> rowStyleNamed(std::string_view name);

struct RowColumns {
  std::string quantity;
  std::string unitPrice;
  std::string total;
  std::string discount;  // empty when the line has none
};

struct ReceiptRow {
  std::string text;
  RowStyle style = RowStyle::body;
  bool centered = false;
  std::optional<TextDirection> direction;
  double gapBeforeMm = 0;
  std::optional<std::string> amount;
  std::optional<RowColumns> columns;
  std::optional<std::string> logoDataUri;
};

// True when the text has nothing but white space.
bool isBlankText(std::string_view text);

// True for the rows a receipt keeps: rules, and rows with non-blank text, an amount, columns or a
// logo.
bool rowIsShown(const ReceiptRow& row);

// Rows from a rows document's `rows` (an array of objects); anything malformed throws
// PrintingError("printing.invalid_document").
std::vector<ReceiptRow> readReceiptRows(const Json& rows);
Json receiptRowsToJson(const std::vector<ReceiptRow>& rows);

}  // namespace kestrova::app
