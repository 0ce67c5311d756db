/*
 * Works out how much of each invoice or bill line can still be returned, and refuses a credit or
 * debit note whose items do not fit those lines. The check takes its figures from the same listing
 * that callers can read, so both agree on what remains. Credit notes point at an invoice item by
 * id, debit notes at a bill line by position.
 */
#include "app/domain/documents/document_returns.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "app/domain/documents/document_errors.h"
#include "app/domain/money/money.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// Drops binary rounding noise by a trip through 15 significant digits: 0.1 + 0.2 is stored as
// 0.30000000000000004 and comes back as 0.3.
double significant15(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtod(text, nullptr);
}

[[noreturn]] void returnQuantity() {
  throw DocumentAccountingError("returnQuantity");
}

double quantityOf(const std::string& text) {
  const Ratio ratio = decimalRatio(text);
  return mpq_class(ratio.numerator, ratio.denominator).get_d();
}

}  // namespace

std::vector<ReturnableLine> availableReturnLines(SqlExecutor& sql, DocumentKind originalKind,
                                                 int64_t originalId) {
  const bool invoice = originalKind == DocumentKind::Invoice;
  const std::string items = invoice ? "invoice_items" : "bill_items";
  const std::string key = invoice ? "invoice_id" : "bill_id";
  std::vector<ReturnableLine> lines;
  int64_t ordinal = 0;
  for (const Json& row : sql.getAllAsync("SELECT id, product_id, quantity, economic_purpose FROM " +
                                             items + " WHERE " + key + " = ? ORDER BY id",
                                         {originalId})) {
    // Counts every item, including those skipped below, because debit notes store this position.
    // If a bill has a free-text line followed by a product line, the product line keeps position
    // 1.
    const int64_t position = ordinal++;
    if (row.at("product_id").is_null() || row.at("quantity").get<double>() <= 0)
      continue;
    // Bill lines with another purpose than merchandise are left out; a line without a purpose
    // stays in, and invoice lines are not filtered by it.
    const std::optional<std::string> purpose = optionalTextMember(row, "economic_purpose");
    if (!invoice && purpose && *purpose != "merchandise")
      continue;
    ReturnableLine line{
        integerMember(row, "id"),         position, integerMember(row, "product_id"),
        row.at("quantity").get<double>(), 0,        0};
    // Only submitted, unarchived notes use up quantity. The sum without matching rows is NULL,
    // which coalesce turns into 0.
    const std::optional<Json> returned =
        invoice ? sql.getFirstAsync(
                      "SELECT coalesce(sum(item.quantity), 0) AS returned FROM credit_note_items "
                      "AS item JOIN credit_notes AS note ON note.id = item.credit_note_id "
                      "WHERE item.source_invoice_item_id = ? AND note.docstatus = 1 "
                      "AND note.archived_at IS NULL",
                      {line.itemId})
                : sql.getFirstAsync(
                      "SELECT coalesce(sum(item.quantity), 0) AS returned FROM debit_note_items "
                      "AS item JOIN debit_notes AS note ON note.id = item.debit_note_id "
                      "WHERE note.source_bill_id = ? AND item.source_bill_line_ordinal = ? "
                      "AND note.docstatus = 1 AND note.archived_at IS NULL",
                      {originalId, position});
    line.returned = significant15(returned->at("returned").get<double>());
    // Fully returned lines stay in the list with 0 remaining.
    line.remaining = significant15(line.quantity - line.returned);
    lines.push_back(line);
  }
  return lines;
}

void assertReturnQuantities(SqlExecutor& sql, const DocumentDescriptor& returnKind,
                            const DocumentInput& input, int64_t originalId) {
  const bool credit = returnKind.kind == DocumentKind::CreditNote;
  // References are all or nothing: a note without them is not checked at all, while a mix of items
  // with and without is refused.
  std::size_t referencing = 0;
  for (const DocumentItemInput& item : input.items)
    if (credit ? item.sourceInvoiceItemId.has_value() : item.sourceBillLineOrdinal.has_value())
      ++referencing;
  if (referencing == 0)
    return;
  if (referencing != input.items.size())
    returnQuantity();
  const std::vector<ReturnableLine> available =
      availableReturnLines(sql, credit ? DocumentKind::Invoice : DocumentKind::Bill, originalId);
  const std::string items = credit ? "invoice_items" : "bill_items";
  std::set<int64_t> seen;
  for (const DocumentItemInput& item : input.items) {
    const ReturnableLine* line = nullptr;
    for (const ReturnableLine& candidate : available)
      if (credit ? candidate.itemId == *item.sourceInvoiceItemId
                 : candidate.ordinal == *item.sourceBillLineOrdinal)
        line = &candidate;
    // A second item for the same original line is refused because each is compared with the full
    // remainder: with 5 left, two items of 4 would both pass.
    if (line == nullptr || !seen.insert(line->itemId).second || !item.productId ||
        *item.productId != line->productId)
      returnQuantity();
    const double quantity = quantityOf(item.quantity);
    // Written as a negation so that a NaN fails too. The small margin absorbs rounding in the
    // double arithmetic.
    if (!(quantity > 0) || quantity > line->remaining + 1e-9)
      returnQuantity();
    const std::optional<Json> original = sql.getFirstAsync(
        "SELECT selling_unit_id, unit_price_minor FROM " + items + " WHERE id = ?", {line->itemId});
    // A missing unit becomes JSON null, so it matches only an original that has none either.
    const Json unit = item.sellingUnitId ? Json(*item.sellingUnitId) : Json();
    if (original->at("selling_unit_id") != unit)
      returnQuantity();
    // Compared in whole currency units after conversion, so different spellings of one price
    // agree. An item without a price skips this test.
    if (item.unitPrice && moneyFromDecimal(*item.unitPrice, input.currency).units !=
                              integerMember(*original, "unit_price_minor"))
      returnQuantity();
  }
}

}  // namespace kestrova::app
