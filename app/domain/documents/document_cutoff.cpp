#include "app/domain/documents/document_cutoff.h"

#include <array>
#include <cmath>

#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kUnbilledNode = "unbilled_receivables";
constexpr const char* kGoodsReceivedNode = "goods_received_not_invoiced";
// Quantities are stored as floating-point numbers, so they are compared with this margin, while
// prices and totals are integers and must match exactly.
constexpr double kQuantityTolerance = 0.000001;

constexpr const char* kConsiderationText =
    "Earned unbilled delivery requires a customer and tax-free functional-currency consideration";
constexpr const char* kEvidenceText = "Earned delivery requires stock evidence covering each item";
constexpr const char* kSourceMatchText =
    "The credit invoice must match the full original receipt or earned delivery in the business "
    "currency";
constexpr const char* kLinesMatchText =
    "Invoice lines differ from the full original receipt or earned delivery";

// clang-format off
constexpr std::array<ErrorText, 4> kCutoffTexts = {{
  {"cutoff_match_required", kConsiderationText,
   "يتطلب التسليم المستحق غير المفوتر عميلاً ومقابلاً بلا ضريبة بالعملة الوظيفية."},
  {"cutoff_match_required", kEvidenceText,
   "يتطلب التسليم المستحق دليلاً من المخزون يغطي كل صنف."},
  {"cutoff_match_required", kSourceMatchText,
   "يجب أن تطابق الفاتورة الآجلة الاستلام الأصلي أو التسليم المستحق بالكامل بعملة النشاط."},
  {"cutoff_match_required", kLinesMatchText,
   "تختلف أسطر الفاتورة عن الاستلام الأصلي أو التسليم المستحق بالكامل."},
}};
// clang-format on

// One line of a document or source as the cut-off compares them.
struct CutoffLine {
  int64_t productId = 0;
  std::optional<int64_t> unitId;
  double quantity = 0;
  int64_t unitPrice = 0;
  std::optional<int64_t> lineTotal;  // absent where the source derives it from price and quantity
};

// The header fields the cut-off compares.
struct CutoffHeader {
  std::optional<int64_t> partyId;
  std::optional<int64_t> locationId;
  std::string currency;
  int64_t total = 0;
  int64_t discount = 0;
  std::string date;  // YYYY-MM-DD
};

// Document and base currency are the same and the rate is 1, so the same units fill both sides of
// ExactUnits and no conversion or rounding takes place. Callers must have checked that the
// document really is in the base currency.
PostingLine baseLine(std::string account, std::string direction, int64_t units,
                     const std::string& currency, std::optional<int64_t> party) {
  PostingLine line;
  line.accountCode = std::move(account);
  line.direction = std::move(direction);
  line.currency = currency;
  line.baseCurrency = currency;
  line.exchangeRate = 1;
  line.exactUnits = ExactUnits{units, units};
  line.partyId = party;
  return line;
}

std::string nodeCode(SqlExecutor& sql, const char* node) {
  return classifiedAccountCode(sql, ClassifiedTarget{false, node});
}

// The query takes the id as its one parameter and must return product_id, unit_id, quantity,
// unit_price and line_total under these names, whatever the table calls them. Product, quantity
// and price are read as required values; unit and line total may be null.
std::vector<CutoffLine> readLines(SqlExecutor& sql, const std::string& query, int64_t id) {
  std::vector<CutoffLine> lines;
  for (const Json& row : sql.getAllAsync(query, {id}))
    lines.push_back({integerMember(row, "product_id"), optionalIntegerMember(row, "unit_id"),
                     row.at("quantity").get<double>(), integerMember(row, "unit_price"),
                     optionalIntegerMember(row, "line_total")});
  return lines;
}

// Lines are compared by position, not by product, so both queries sort by id. The same items in
// another order, or one line of 5 split into 2 and 3, count as a difference. Two empty lists are
// equal.
bool sameLines(const std::vector<CutoffLine>& left, const std::vector<CutoffLine>& right) {
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const CutoffLine& a = left[i];
    const CutoffLine& b = right[i];
    // Line totals are compared only when both sides have one. Two absent units are equal, but an
    // absent unit differs from a given one.
    if (a.productId != b.productId || a.unitId != b.unitId ||
        std::fabs(a.quantity - b.quantity) > kQuantityTolerance || a.unitPrice != b.unitPrice ||
        (a.lineTotal && b.lineTotal && *a.lineTotal != *b.lineTotal))
      return false;
  }
  return true;
}

// The party column differs by table, customer_id on sales documents and vendor_id on bills, so the
// caller names it. The date is cut to ten characters to compare as a day.
CutoffHeader documentHeader(const Json& row, const char* partyColumn) {
  return {optionalIntegerMember(row, partyColumn),
          optionalIntegerMember(row, "location_id"),
          textMember(row, "currency"),
          integerMember(row, "total_amount_minor"),
          integerMember(row, "discount_amount_minor"),
          textMember(row, "issued_at").substr(0, 10)};
}

// The document must be a credit document in the business currency at rate 1, untaxed, matching
// its source's party, location, currency, total and discount, and not dated before it.
void assertMatchesSource(const Json& document, const CutoffHeader& doc,
                         const std::optional<CutoffHeader>& source) {
  // The source is tested first because the later terms dereference it. An absent source therefore
  // gives the same error as a mismatch. Two absent parties or locations count as equal.
  const bool matches = source && textMember(document, "payment_type") == "credit" &&
                       doc.currency == textMember(document, "base_currency") &&
                       document.at("exchange_rate").get<double>() == 1 &&
                       integerMember(document, "tax_amount_minor") == 0 &&
                       doc.partyId == source->partyId && doc.locationId == source->locationId &&
                       doc.currency == source->currency && doc.total == source->total &&
                       doc.discount == source->discount && doc.date >= source->date;
  if (!matches)
    throw CutoffError(kSourceMatchText);
}

std::optional<CutoffHeader> deliveryHeader(SqlExecutor& sql, int64_t id) {
  // A note that is not submitted or not marked as earned yields nothing, which assertMatchesSource
  // reports as a mismatch.
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT * FROM delivery_notes WHERE id = ? AND docstatus = 1 AND earned_unbilled = 1", {id});
  if (!row)
    return std::nullopt;
  return documentHeader(*row, "customer_id");
}

std::optional<CutoffHeader> receiptHeader(SqlExecutor& sql, int64_t id) {
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT vendor_id, location_id, currency, total_minor, received_on FROM purchase_receipts "
      "WHERE id = ? AND state = 'submitted'",
      {id});
  if (!row)
    return std::nullopt;
  // Receipts are read without a discount, so the 0 here means that a bill carrying a document
  // discount cannot match its receipt.
  return CutoffHeader{optionalIntegerMember(*row, "vendor_id"),
                      optionalIntegerMember(*row, "location_id"),
                      textMember(*row, "currency"),
                      integerMember(*row, "total_minor"),
                      0,
                      textMember(*row, "received_on").substr(0, 10)};
}

// The merchandise lines of an invoice or bill, in id order.
std::string merchandiseLinesQuery(const char* items, const char* key) {
  // Product lines without a purpose count as merchandise. Service and freight lines are left out
  // of the line comparison, but their amounts remain in the header total, which must still equal
  // the source's total.
  return std::string(
             "SELECT product_id, selling_unit_id AS unit_id, quantity, "
             "unit_price_minor AS unit_price, line_total_minor AS line_total FROM ") +
         items + " WHERE " + key +
         " = ? AND product_id IS NOT NULL AND coalesce(economic_purpose, 'merchandise') = "
         "'merchandise' ORDER BY id";
}

std::vector<PostingLine> invoiceReclassification(SqlExecutor& sql, const Json& invoice) {
  const int64_t deliveryId = integerMember(invoice, "earned_delivery_id");
  const CutoffHeader doc = documentHeader(invoice, "customer_id");
  // The header is checked before the lines are read, so a document that fails both reports the
  // header mismatch.
  assertMatchesSource(invoice, doc, deliveryHeader(sql, deliveryId));
  const std::vector<CutoffLine> lines = readLines(
      sql, merchandiseLinesQuery("invoice_items", "invoice_id"), integerMember(invoice, "id"));
  const std::vector<CutoffLine> source = readLines(
      sql,
      "SELECT product_id, selling_unit_id AS unit_id, quantity, unit_price_minor AS unit_price, "
      "line_total_minor AS line_total FROM delivery_note_items WHERE delivery_note_id = ? "
      "AND product_id IS NOT NULL ORDER BY id",
      deliveryId);
  if (!sameLines(lines, source))
    throw CutoffError(kLinesMatchText);
  // The invoice credits no revenue here, because the delivery's entry already did. A delivery of
  // 500 debits unbilled receivables and credits sales; its invoice then debits accounts receivable
  // 500 and credits unbilled receivables 500, which brings the customer's unbilled balance back to
  // zero.
  return {baseLine("accounts_receivable", "debit", doc.total, doc.currency, doc.partyId),
          baseLine(nodeCode(sql, kUnbilledNode), "credit", doc.total, doc.currency, doc.partyId)};
}

std::vector<PostingLine> billReclassification(SqlExecutor& sql, const Json& bill) {
  const int64_t receiptId = integerMember(bill, "purchase_receipt_id");
  const CutoffHeader doc = documentHeader(bill, "vendor_id");
  assertMatchesSource(bill, doc, receiptHeader(sql, receiptId));
  const std::vector<CutoffLine> lines =
      readLines(sql, merchandiseLinesQuery("bill_items", "bill_id"), integerMember(bill, "id"));
  // Receipt lines have no line total of their own, so the query returns NULL and sameLines relies
  // on quantity and unit price instead.
  const std::vector<CutoffLine> source = readLines(
      sql,
      "SELECT product_id, unit_id, quantity, unit_minor AS unit_price, NULL AS line_total "
      "FROM purchase_receipt_lines WHERE receipt_id = ? ORDER BY id",
      receiptId);
  if (!sameLines(lines, source))
    throw CutoffError(kLinesMatchText);
  // The full bill total moves from goods received not invoiced to accounts payable, with the
  // vendor on both lines. No stock or expense line is included.
  return {
      baseLine(nodeCode(sql, kGoodsReceivedNode), "debit", doc.total, doc.currency, doc.partyId),
      baseLine("accounts_payable", "credit", doc.total, doc.currency, doc.partyId)};
}

// Every product the note's items name (recipe components in place of their parent line) was
// issued by the note's active stock movements.
bool stockCoversItems(SqlExecutor& sql, int64_t deliveryId) {
  // Required quantities are summed per product before the comparison, so two lines of 2 and 3 of
  // one product need 5. Issues are stored as negative quantities and the minus sign turns them
  // positive. The left join keeps products with no movement at all, which count as 0 issued. With
  // 5 required, 4.9999995 issued still covers it and 4.9 does not. Component quantities are added
  // as stored, without multiplying by the item's quantity.
  const Json row = *sql.getFirstAsync(
      "WITH required AS ("
      "  SELECT coalesce(component.product_id, item.product_id) AS product_id, "
      "         sum(coalesce(component.quantity, item.quantity)) AS quantity "
      "  FROM delivery_note_items AS item LEFT JOIN sale_recipe_components AS component "
      "    ON component.delivery_note_item_id = item.id "
      "  WHERE item.delivery_note_id = ?1 AND item.product_id IS NOT NULL GROUP BY 1), "
      "issued AS ("
      "  SELECT product_id, -sum(quantity) AS quantity FROM inventory_events "
      "  WHERE source_kind = 'delivery_note' AND source_id = ?1 AND archived_at IS NULL "
      "  GROUP BY product_id) "
      "SELECT count(*) AS uncovered FROM required LEFT JOIN issued USING (product_id) "
      "WHERE coalesce(issued.quantity, 0) < required.quantity - ?2",
      {deliveryId, kQuantityTolerance});
  return integerMember(row, "uncovered") == 0;
}

}  // namespace

std::span<const ErrorText> cutoffErrorTexts() {
  return kCutoffTexts;
}

// Deliveries and invoices share one account because the first debits it and the second credits it.
// Kinds with no cut-off entry get an empty list.
std::vector<ClassifiedTarget> cutoffAccountTargets(DocumentKind kind) {
  if (kind == DocumentKind::Bill)
    return {{false, kGoodsReceivedNode}};
  if (kind == DocumentKind::Invoice || kind == DocumentKind::DeliveryNote)
    return {{false, kUnbilledNode}};
  return {};
}

// Can be called again after any change to the note. Kind, id and event identify the entry, so a
// repeated call replaces the lines instead of adding a second entry, and a note that no longer
// qualifies loses them.
void postEarnedDeliveryJournal(TransactionContext& tx, int64_t deliveryId) {
  const std::optional<Json> note =
      tx.getFirstAsync("SELECT * FROM delivery_notes WHERE id = ?", {deliveryId});
  PostingSource source;
  source.sourceKind = "earned_delivery";
  source.sourceId = deliveryId;
  source.sourceEvent = "document";
  // A note that does not exist is handled like one that was cancelled: the null test comes first
  // and the removal path runs.
  const bool earned = note && integerMember(*note, "docstatus") == 1 &&
                      note->at("archived_at").is_null() &&
                      integerMember(*note, "earned_unbilled") == 1;
  if (!earned) {
    // A note that is no longer an active earned delivery takes its entry with it.
    const std::optional<Json> entry = tx.getFirstAsync(
        "SELECT effective_at, description FROM journal_entries WHERE sync_id = ?",
        {journalEntrySyncIdForSource(source.sourceKind, deliveryId, source.sourceEvent)});
    // With no entry there is nothing to take back. Otherwise the entry's own date and description
    // are passed along with an empty list of lines, since the note may be gone and cannot supply
    // them.
    if (entry) {
      source.effectiveAt = textMember(*entry, "effective_at");
      source.description = textMember(*entry, "description");
      replacePosting(tx, source, {});
    }
    return;
  }
  const CutoffHeader header = documentHeader(*note, "customer_id");
  // A receivable needs a customer, and baseLine assumes rate 1 and the base currency. A zero total
  // is refused as well, because it would give an entry without an amount.
  if (!header.partyId || header.currency != textMember(*note, "base_currency") ||
      note->at("exchange_rate").get<double>() != 1 ||
      integerMember(*note, "tax_amount_minor") != 0 || header.total <= 0)
    throw CutoffError(kConsiderationText);
  if (!stockCoversItems(tx, deliveryId))
    throw CutoffError(kEvidenceText);
  // The period check comes before the posting so that a refusal leaves the journal unchanged. Its
  // key joins the source kind, id and event, for example earned_delivery:42:document.
  assertAccountingWriteAllowed(
      tx, AccountingWrite{"inventory",
                          {header.date},
                          "earned_delivery:" + std::to_string(deliveryId) + ":document"});
  source.effectiveAt = textMember(*note, "issued_at");
  source.description = "Earned delivery " + textMember(*note, "sync_id");
  // Both lines use the note's total, so the entry balances by construction. Only the receivable
  // carries the customer; the revenue line has no party.
  replacePosting(tx, source,
                 {baseLine(nodeCode(tx, kUnbilledNode), "debit", header.total, header.currency,
                           header.partyId),
                  baseLine("sales_revenue", "credit", header.total, header.currency, {})});
}

// No value means that the document does not exist, has no linked delivery or receipt, or is of
// another kind, and the caller has no reclassification to post. A linked document that differs
// from its source throws CutoffError instead, so a mismatch is never mistaken for an ordinary
// document.
std::optional<std::vector<PostingLine>> cutoffReclassificationLines(SqlExecutor& sql,
                                                                    DocumentKind kind, int64_t id) {
  if (kind == DocumentKind::Invoice) {
    const std::optional<Json> invoice =
        sql.getFirstAsync("SELECT * FROM invoices WHERE id = ?", {id});
    if (!invoice || invoice->at("earned_delivery_id").is_null())
      return std::nullopt;
    return invoiceReclassification(sql, *invoice);
  }
  if (kind == DocumentKind::Bill) {
    const std::optional<Json> bill = sql.getFirstAsync("SELECT * FROM bills WHERE id = ?", {id});
    if (!bill || bill->at("purchase_receipt_id").is_null())
      return std::nullopt;
    return billReclassification(sql, *bill);
  }
  return std::nullopt;
}

}  // namespace kestrova::app
