#include "app/printing/receipt_row.h"

#include <cmath>

#include "app/printing/printing_error.h"
#include "base/json_members.h"

namespace kestrova::app {

const std::array<StyleDefinition, 10> kTextStyles{{
    {RowStyle::brand, "brand", 4.5, true},
    {RowStyle::title, "title", 3.4, true},
    {RowStyle::meta, "meta", 3, false},
    {RowStyle::caption, "caption", 2.6, false},
    {RowStyle::tableHeader, "tableHeader", 3, true},
    {RowStyle::item, "item", 3.3, true},
    {RowStyle::detail, "detail", 3, false},
    {RowStyle::total, "total", 4.2, true},
    {RowStyle::body, "body", 3.2, false},
    {RowStyle::footer, "footer", 3, false},
}};

namespace {

[[noreturn]] void invalidRows() {
  throw PrintingError("printing.invalid_document");
}

std::string optionalText(const Json& row, std::string_view name) {
  const Json* value = presentMember(row, name);
  if (!value)
    return {};
  if (!value->is_string())
    invalidRows();
  return value->get<std::string>();
}

RowColumns readColumns(const Json& value) {
  if (!value.is_object())
    invalidRows();
  return RowColumns{optionalText(value, "quantity"), optionalText(value, "unitPrice"),
                    optionalText(value, "total"), optionalText(value, "discount")};
}

ReceiptRow readRow(const Json& value) {
  if (!value.is_object())
    invalidRows();
  ReceiptRow row;
  row.text = optionalText(value, "text");
  const std::optional<RowStyle> style = rowStyleNamed(optionalText(value, "style"));
  if (!style)
    invalidRows();
  row.style = *style;
  if (const Json* centered = presentMember(value, "centered")) {
    if (!centered->is_boolean())
      invalidRows();
    row.centered = centered->get<bool>();
  }
  if (const Json* direction = presentMember(value, "direction")) {
    if (*direction == "rtl") {
      row.direction = TextDirection::rtl;
    } else if (*direction == "ltr") {
      row.direction = TextDirection::ltr;
    } else {
      invalidRows();
    }
  }
  if (const Json* gap = presentMember(value, "gapBeforeMm")) {
    if (!gap->is_number() || !std::isfinite(gap->get<double>()) || gap->get<double>() < 0) {
      invalidRows();
    }
    row.gapBeforeMm = gap->get<double>();
  }
  if (presentMember(value, "amount"))
    row.amount = optionalText(value, "amount");
  if (const Json* columns = presentMember(value, "columns"))
    row.columns = readColumns(*columns);
  if (presentMember(value, "logoDataUri"))
    row.logoDataUri = optionalText(value, "logoDataUri");
  return row;
}

}  // namespace

const StyleDefinition& styleDefinition(RowStyle style) {
  for (const StyleDefinition& definition : kTextStyles) {
    if (definition.style == style)
      return definition;
  }
  return kTextStyles[8];  // body: a rule has no text style of its own
}

std::string_view rowStyleName(RowStyle style) {
  return style == RowStyle::rule ? std::string_view("rule") : styleDefinition(style).name;
}

std::optional<RowStyle> rowStyleNamed(std::string_view name) {
  if (name == "rule")
    return RowStyle::rule;
  for (const StyleDefinition& definition : kTextStyles) {
    if (definition.name == name)
      return definition.style;
  }
  return std::nullopt;
}

bool isBlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool rowIsShown(const ReceiptRow& row) {
  return row.style == RowStyle::rule || !isBlankText(row.text) ||
         (row.amount && !row.amount->empty()) || row.columns.has_value() ||
         (row.logoDataUri && !row.logoDataUri->empty());
}

std::vector<ReceiptRow> readReceiptRows(const Json& rows) {
  if (!rows.is_array())
    invalidRows();
  std::vector<ReceiptRow> result;
  result.reserve(rows.size());
  for (const Json& row : rows)
    result.push_back(readRow(row));
  return result;
}

Json receiptRowsToJson(const std::vector<ReceiptRow>& rows) {
  Json result = Json::array();
  for (const ReceiptRow& row : rows) {
    Json value = {{"text", row.text}, {"style", std::string(rowStyleName(row.style))}};
    if (row.centered)
      value["centered"] = true;
    if (row.direction)
      value["direction"] = std::string(directionName(*row.direction));
    if (row.gapBeforeMm != 0)
      value["gapBeforeMm"] = row.gapBeforeMm;
    if (row.amount)
      value["amount"] = *row.amount;
    if (row.columns) {
      Json columns = {{"quantity", row.columns->quantity},
                      {"unitPrice", row.columns->unitPrice},
                      {"total", row.columns->total}};
      if (!row.columns->discount.empty())
        columns["discount"] = row.columns->discount;
      value["columns"] = std::move(columns);
    }
    if (row.logoDataUri)
      value["logoDataUri"] = *row.logoDataUri;
    result.push_back(std::move(value));
  }
  return result;
}

}  // namespace kestrova::app
