#include "app/domain/documents/documents.h"

#include <algorithm>
#include <cstdio>

#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/parties.h"
#include "app/domain/documents/document_accounts.h"
#include "app/domain/documents/document_allowances.h"
#include "app/domain/documents/document_classification.h"
#include "app/domain/documents/document_cutoff.h"
#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/document_input.h"
#include "app/domain/documents/document_line_prices.h"
#include "app/domain/documents/document_posting.h"
#include "app/domain/documents/document_returns.h"
#include "app/domain/documents/document_totals.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"
#include "app/platform/database/sql_rows.h"
#include "app/platform/schema/document_number_order.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

constexpr int64_t kPageSize = 50;
// Values of the docstatus column. In this code kTerminal is written when a draft is archived; a
// submitted document that is cancelled or archived keeps kSubmitted and is told apart by
// cancelled_at and archived_at, so checks for a live document must look at those columns too.
constexpr int kDraft = 0;
constexpr int kSubmitted = 1;
constexpr int kTerminal = 2;

std::string nameText(std::string_view text) {
  return std::string(text);
}

// An absent value becomes JSON null, which the parameter lists below pass on as SQL NULL.
Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

Json nullable(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}

// Finds archived and cancelled rows as well; callers that need a live document test the row
// themselves.
std::optional<Json> documentRow(SqlExecutor& sql, const DocumentDescriptor& d, int64_t id) {
  return sql.getFirstAsync("SELECT * FROM " + nameText(d.table) + " WHERE id = ?", {id});
}

Json requireRow(SqlExecutor& sql, const DocumentDescriptor& d, int64_t id) {
  std::optional<Json> row = documentRow(sql, d, id);
  if (!row)
    throw DocumentError("documents.notFound");
  return *row;
}

std::string today(const DomainServices& services) {
  return nowIso(services).substr(0, 10);
}

// Falls back to kDefaultCurrency when the settings row does not exist yet.
std::string businessCurrency(SqlExecutor& sql) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return row ? textMember(*row, "currency") : std::string(kDefaultCurrency);
}

// The cancel/unavailable and linked keys differ for invoices and bills only.
std::string cancellationUnavailableKey(const DocumentDescriptor& d) {
  return d.kind == DocumentKind::Bill      ? "documents.billCancellationUnavailable"
         : d.kind == DocumentKind::Invoice ? "documents.invoiceCancellationUnavailable"
                                           : "documents.invalidState";
}

std::string cancellationLinkedKey(const DocumentDescriptor& d) {
  return d.kind == DocumentKind::Bill         ? "documents.billCancellationLinked"
         : d.kind == DocumentKind::DebitNote  ? "documents.debitNoteWithPaymentsImmutable"
         : d.kind == DocumentKind::CreditNote ? "documents.noteWithPaymentsImmutable"
                                              : "documents.invoiceCancellationLinked";
}

// ---- preparing a write -------------------------------------------------------------------

struct PreparedItem {
  // The line as entered. The members below hold what is looked up or computed for it, so that
  // writeItems can store names and codes as snapshots that later catalog edits do not change.
  DocumentItemInput input;
  std::string productName;
  std::optional<std::string> productCode;
  std::optional<int64_t> sellingUnitId;
  std::optional<std::string> sellingUnitName;
  // In storage units. prepareItem puts the entered price here, or 0 for none, and prepareDocument
  // then replaces it with the price computeDocumentTotals settled on.
  int64_t unitPrice = 0;
  int64_t lineTotal = 0;
  bool totalEntered = false;
  bool tracksInventory = false;
  // Filled from the plan's line at the same index; it keeps its defaults when the document has no
  // plan.
  ClassifiedLine classified;
};

// The result of prepareDocument: an input together with the number, rate, location, amounts and
// line data resolved for it. headerColumns and writeItems store from here and compute no amounts
// of their own.
struct PreparedDocument {
  DocumentInput input;
  std::string number;
  std::string baseCurrency;
  double rate = 1;
  std::optional<int64_t> locationId;
  DocumentTotals totals;
  std::vector<PreparedItem> items;
  // Empty for a document that is not classified; the accounting basis and the lines' net amounts
  // and purposes are then stored as NULL.
  std::optional<ClassifiedPlan> plan;
};

// The rate of a return's original document, when the return names one in the same currency: a
// return keeps the rate its original was captured at, whatever the stored rates say today.
std::optional<double> originalDocumentRate(SqlExecutor& sql, const DocumentDescriptor& d,
                                           const DocumentInput& input,
                                           const std::string& currency) {
  std::optional<Json> original;
  if (d.kind == DocumentKind::CreditNote && input.sourceInvoiceId)
    original = sql.getFirstAsync("SELECT currency, exchange_rate FROM invoices WHERE id = ?",
                                 {*input.sourceInvoiceId});
  else if (d.kind == DocumentKind::DebitNote && input.sourceBillId)
    original = sql.getFirstAsync("SELECT currency, exchange_rate FROM bills WHERE id = ?",
                                 {*input.sourceBillId});
  // An original that is missing or in another currency gives no rate, and documentRate moves on to
  // the stored rates.
  if (!original || textMember(*original, "currency") != currency)
    return std::nullopt;
  return original->at("exchange_rate").get<double>();
}

// The document's rate to its base currency: 1 in the base currency itself; else the rate the
// user gave; else a return's original rate; else the latest stored rate between the two
// currencies dated on or before the issue date (either direction, inverted when stored the other
// way round; archived rows and later dates are not used). None: documents.exchangeRateRequired.
double documentRate(TransactionContext& tx, const DocumentDescriptor& d, const DocumentInput& input,
                    const std::string& currency, const std::string& base) {
  if (currency == base)
    return 1;
  double rate = 0;
  if (input.exchangeRate) {
    const Ratio ratio = decimalRatio(*input.exchangeRate);
    if (ratioSign(ratio) > 0)
      rate = nearestDouble(ratio);
  } else if (const std::optional<double> original = originalDocumentRate(tx, d, input, currency)) {
    rate = *original;
  } else if (const std::optional<Ratio> stored =
                 rateToBase(tx, currency, base, input.issuedAt.substr(0, 10), false)) {
    rate = nearestDouble(*stored);
  }
  if (!(rate > 0))
    throw DocumentError("documents.exchangeRateRequired");
  return rate;
}

// A credit document may leave the due date out, but a document with any other payment type may not
// carry one.
void assertDueDate(const DocumentInput& input) {
  if (!input.dueDate)
    return;
  if (input.paymentType != "credit")
    throw DocumentError("documents.dueDateCashOnly");
  assertBusinessDate(*input.dueDate);
}

// An archived destination is refused in the same way as one that does not exist.
void assertDestination(SqlExecutor& sql, const DocumentInput& input) {
  if (!input.destinationId)
    return;
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT 1 AS found FROM destinations WHERE id = ? AND archived_at IS NULL",
                        {*input.destinationId});
  if (!row)
    throw DocumentError("documents.destinationNotFound");
}

// A named location has to exist. Without one, the unarchived main location with the lowest id is
// taken; if there is none either, the document is stored with a NULL location.
std::optional<int64_t> resolveLocation(SqlExecutor& sql, const DocumentInput& input) {
  if (input.locationId) {
    if (!sql.getFirstAsync("SELECT 1 AS found FROM locations WHERE id = ?", {*input.locationId}))
      throw DocumentError("documents.errors.invalidInput",
                          "Check the document fields: locationId names no location");
    return input.locationId;
  }
  const std::optional<Json> main = sql.getFirstAsync(
      "SELECT id FROM locations WHERE is_main = 1 AND archived_at IS NULL ORDER BY id LIMIT 1");
  return main ? std::optional<int64_t>(integerMember(*main, "id")) : std::nullopt;
}

// Fills the catalog side of a line: names, code, unit and the inventory flag. A line without a
// product keeps its typed name and skips the product checks. Line amounts are not settled here,
// since computeDocumentTotals needs price, quantity and typed total together.
void prepareItem(SqlExecutor& sql, const DocumentDescriptor& d, PreparedItem& item,
                 const std::string& currency) {
  const DocumentItemInput& in = item.input;
  item.productName = in.name;
  if (in.productId) {
    const std::optional<Json> product = sql.getFirstAsync(
        "SELECT name, sku, allow_sale, track_inventory, archived_at FROM products WHERE id = ?",
        {*in.productId});
    if (!product || !product->at("archived_at").is_null())
      throw DocumentError("documents.errors.invalidInput", "Check the document fields: product " +
                                                               std::to_string(*in.productId) +
                                                               " is not an active product");
    // Applies to invoices alone, so a product closed for sale can still be bought, returned or
    // delivered.
    if (d.kind == DocumentKind::Invoice && integerMember(*product, "allow_sale") == 0)
      throw DocumentError("documents.productSaleDisabled");
    // A typed name wins; the catalog name fills in for an empty one.
    if (item.productName.empty())
      item.productName = textMember(*product, "name");
    if (const std::optional<std::string> sku = optionalTextMember(*product, "sku")) {
      std::string code = *sku;
      // For a code made of blanks alone the first erase clears the string; the second then finds
      // nothing, npos + 1 wraps to 0, and erasing from 0 on an empty string is valid. The line
      // ends up without a code.
      code.erase(0, code.find_first_not_of(" \t"));
      code.erase(code.find_last_not_of(" \t") + 1);
      if (!code.empty())
        item.productCode = code;
    }
    item.tracksInventory = integerMember(*product, "track_inventory") != 0;
  }
  if (in.sellingUnitId) {
    // A selling unit that no longer exists is dropped from the line.
    const std::optional<Json> unit = sql.getFirstAsync(
        "SELECT names FROM units WHERE id = ? AND archived_at IS NULL", {*in.sellingUnitId});
    if (unit) {
      item.sellingUnitId = in.sellingUnitId;
      item.sellingUnitName = textMember(*unit, "names");
    }
  }
  // 0 stands for no price: with a typed total the price is then derived from that total, and
  // without one the line is worth 0.
  item.unitPrice = in.unitPrice ? moneyFromDecimal(*in.unitPrice, currency).units : 0;
  item.totalEntered = in.lineTotal.has_value();
}

// A product line entered without a price (or a typed total) takes the product's selling price
// instead of selling at 0.00; a line returning an original line keeps that line's price rules. A
// submission refuses a product with no price to take; a draft keeps the line at 0.00 meanwhile.
bool lineNeedsPrice(const DocumentItemInput& in) {
  return in.productId && !in.unitPrice && !in.lineTotal && !in.sourceInvoiceItemId &&
         !in.sourceBillLineOrdinal;
}

void priceUnpricedLine(TransactionContext& tx, const LinePriceContext& pricing,
                       std::optional<int64_t> priceList, PreparedItem& item, bool submitting) {
  const DocumentItemInput& in = item.input;
  if (!lineNeedsPrice(in))
    return;
  if (const std::optional<int64_t> price =
          resolvedLinePrice(tx, pricing, priceList, *in.productId)) {
    item.unitPrice = *price;
    return;
  }
  if (!submitting)
    return;
  throw DocumentError(documentDescriptor(pricing.kind).side == DocumentSide::Sales
                          ? "documents.salePriceMissing"
                          : "documents.purchasePriceRequired");
}

// keptNumber: the stored number of the document being rewritten, kept when the input names none.
PreparedDocument prepareDocument(TransactionContext& tx, const DocumentDescriptor& d,
                                 const Json& json, bool submitting,
                                 const std::optional<std::string>& keptNumber) {
  PreparedDocument doc;
  doc.input = readDocumentInput(json);
  DocumentInput& in = doc.input;
  const std::string currency = normalizeMoneyCurrency(in.currency);
  doc.baseCurrency = businessCurrency(tx);
  if (in.baseCurrency)
    assertDocumentBaseCurrency(*in.baseCurrency, tx);
  assertEnabledCurrency(currency, tx);
  assertBusinessDate(in.issuedAt.substr(0, 10));
  doc.rate = documentRate(tx, d, in, currency, doc.baseCurrency);
  if (submitting && in.paymentType == "credit" && !in.partyId)
    throw DocumentError("documents.party_required");
  if (in.partyId)
    ensureActivePartyExists(tx, *in.partyId);
  assertDueDate(in);
  assertDestination(tx, in);
  doc.locationId = resolveLocation(tx, in);
  doc.number = in.number.value_or(keptNumber.value_or(""));
  if (doc.number.empty())
    doc.number = nextDocumentNumber(tx, d.kind);

  const LinePriceContext pricing{
      d.kind,   in.priceListId,           in.partyId, currency, doc.baseCurrency,
      doc.rate, in.issuedAt.substr(0, 10)};
  // The list is looked up only when a line takes its price from it (a named list is always
  // checked).
  const bool pricesLines =
      in.priceListId || std::any_of(in.items.begin(), in.items.end(), lineNeedsPrice);
  const std::optional<int64_t> priceList =
      pricesLines ? documentPriceList(tx, pricing) : std::nullopt;
  TotalsInput totals{currency, doc.baseCurrency, doc.rate, {}, 0, 0};
  for (const DocumentItemInput& itemInput : in.items) {
    PreparedItem item;
    item.input = itemInput;
    prepareItem(tx, d, item, currency);
    priceUnpricedLine(tx, pricing, priceList, item, submitting);
    TotalsLine line{
        itemInput.quantity, item.unitPrice, std::nullopt,
        itemInput.sourceInvoiceItemId.has_value() || itemInput.sourceBillLineOrdinal.has_value()};
    if (itemInput.lineTotal)
      line.typedTotalUnits = moneyFromDecimal(*itemInput.lineTotal, currency).units;
    totals.lines.push_back(line);
    doc.items.push_back(std::move(item));
  }
  totals.discountUnits = moneyFromDecimal(in.discountAmount, currency).units;
  totals.taxUnits = moneyFromDecimal(in.taxAmount, currency).units;
  doc.totals = computeDocumentTotals(totals);
  for (std::size_t i = 0; i < doc.items.size(); ++i) {
    doc.items[i].lineTotal = doc.totals.lineTotals[i];
    doc.items[i].unitPrice = doc.totals.unitPrices[i];
  }

  ClassificationInput classification;
  classification.kind = d.kind;
  classification.classified = in.classified;
  classification.taxTreatment = in.taxTreatment;
  classification.creditNotePurpose = in.creditNotePurpose;
  classification.currency = currency;
  classification.baseCurrency = doc.baseCurrency;
  classification.totals = doc.totals;
  for (const PreparedItem& item : doc.items)
    classification.lines.push_back({item.input.productId.has_value(), item.tracksInventory,
                                    !item.productName.empty(), item.input.economicPurpose,
                                    item.lineTotal});
  doc.plan = planDocumentClassification(classification, submitting);
  // A discount beyond the lines would post more revenue and discount than was sold (the total
  // itself stops at 0). The classified plan refuses it as a control-total mismatch.
  if (!doc.plan && doc.totals.discount > doc.totals.subtotal)
    throw DocumentError("documents.discountExceedsSubtotal");
  if (doc.plan)
    for (std::size_t i = 0; i < doc.items.size(); ++i)
      doc.items[i].classified = doc.plan->lines[i];
  return doc;
}

// ---- writing -----------------------------------------------------------------------------

bool hasPurposeColumn(const DocumentDescriptor& d) {
  // The other two kinds have no economic_purpose column. writeItems and stockLines both ask here,
  // so a change to the item tables has to be matched in this one place.
  return d.kind == DocumentKind::Invoice || d.kind == DocumentKind::Bill ||
         d.kind == DocumentKind::CreditNote;
}

// Gives "?, ?, ?" for 3 and an empty string for 0.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += i == 0 ? "?" : ", ?";
  return text;
}

// Columns a and b with the suffix " = ?" give "a = ?, b = ?" for an UPDATE; without a suffix they
// give the column list of an INSERT.
std::string joined(const std::vector<std::string>& columns, const std::string& suffix = "") {
  std::string text;
  for (const std::string& column : columns)
    text += (text.empty() ? "" : ", ") + column + suffix;
  return text;
}

// The header columns and values of a prepared document; every name comes from the descriptor.
std::pair<std::vector<std::string>, SqlParams> headerColumns(const DocumentDescriptor& d,
                                                             const PreparedDocument& doc,
                                                             int docstatus, const Json& draftInput,
                                                             const std::string& now) {
  const DocumentInput& in = doc.input;
  const DocumentTotals& t = doc.totals;
  std::vector<std::string> columns = {nameText(d.numberColumn),
                                      "document_number",
                                      nameText(d.partyColumn),
                                      "destination_id",
                                      "location_id",
                                      "currency",
                                      "base_currency",
                                      "exchange_rate",
                                      "payment_type",
                                      "subtotal_minor",
                                      "discount_amount_minor",
                                      "tax_amount_minor",
                                      "total_amount_minor",
                                      "subtotal_base_minor",
                                      "discount_amount_base_minor",
                                      "tax_amount_base_minor",
                                      "total_amount_base_minor",
                                      "issued_at",
                                      "due_date",
                                      "notes",
                                      "docstatus",
                                      "draft_input_json",
                                      "accounting_basis",
                                      "tax_treatment",
                                      "amended_from_id",
                                      "updated_at"};
  SqlParams values = {doc.number,
                      nullable(in.documentNumber),
                      nullable(in.partyId),
                      nullable(in.destinationId),
                      nullable(doc.locationId),
                      normalizeMoneyCurrency(in.currency),
                      doc.baseCurrency,
                      doc.rate,
                      in.paymentType,
                      t.subtotal,
                      t.discount,
                      t.tax,
                      t.total,
                      t.subtotalBase,
                      t.discountBase,
                      t.taxBase,
                      t.totalBase,
                      in.issuedAt,
                      nullable(in.dueDate),
                      nullable(in.notes),
                      docstatus,
                      docstatus == kDraft ? Json(canonicalJson(draftInput)) : Json(),
                      doc.plan ? Json(kDocumentAccountingBasis) : Json(),
                      nullable(in.taxTreatment),
                      nullable(in.amendedFromId),
                      now};
  switch (d.kind) {
    case DocumentKind::Invoice:
      columns.push_back("allow_sale_shortage");
      values.push_back(in.allowSaleShortage.value_or(false) ? 1 : 0);
      break;
    case DocumentKind::CreditNote:
      columns.insert(columns.end(), {"credit_note_purpose", "source_invoice_id"});
      values.insert(values.end(), {nullable(in.creditNotePurpose), nullable(in.sourceInvoiceId)});
      break;
    case DocumentKind::DebitNote:
      columns.push_back("source_bill_id");
      values.push_back(nullable(in.sourceBillId));
      break;
    case DocumentKind::DeliveryNote:
      columns.push_back("earned_unbilled");
      values.push_back(in.earnedUnbilled ? 1 : 0);
      break;
    case DocumentKind::Bill:
      break;
  }
  return {columns, values};
}

// Replaces the lines as a whole instead of matching old to new, so item ids are not stable across
// saves of a draft. Lines go in one by one in input order, which gives the id order that other
// code reads them back in and that a debit note's ordinals count by.
void writeItems(TransactionContext& tx, const DocumentDescriptor& d, int64_t id,
                const PreparedDocument& doc) {
  tx.runAsync("DELETE FROM " + nameText(d.itemsTable) + " WHERE " + nameText(d.itemsKey) + " = ?",
              {id});
  std::vector<std::string> columns = {nameText(d.itemsKey),
                                      "product_id",
                                      "product_name_snapshot",
                                      "selling_unit_id",
                                      "selling_unit_name_snapshot",
                                      "quantity",
                                      "unit_price_minor",
                                      "line_total_minor",
                                      "total_entered",
                                      "accounting_net_minor",
                                      "accounting_net_base_minor"};
  if (d.itemsHaveProductCode)
    columns.push_back("product_code_snapshot");
  if (hasPurposeColumn(d))
    columns.push_back("economic_purpose");
  if (d.kind == DocumentKind::CreditNote)
    columns.push_back("source_invoice_item_id");
  if (d.kind == DocumentKind::DebitNote)
    columns.push_back("source_bill_line_ordinal");
  // The text is the same for every line of the document, so it is built once. The optional columns
  // above and the optional values in the loop must be tested in the same order.
  const std::string sql = "INSERT INTO " + nameText(d.itemsTable) + " (" + joined(columns) +
                          ") VALUES (" + placeholders(columns.size()) + ")";
  for (const PreparedItem& item : doc.items) {
    const bool classified = doc.plan.has_value();
    // The quantity is stored as a floating-point number: the decimal text is read as an exact
    // ratio and divided once, so "2.5" is stored as 2.5. stockLines turns it back into decimal
    // text.
    SqlParams values = {id,
                        nullable(item.input.productId),
                        item.productName,
                        nullable(item.sellingUnitId),
                        nullable(item.sellingUnitName),
                        decimalRatio(item.input.quantity).numerator.get_d() /
                            decimalRatio(item.input.quantity).denominator.get_d(),
                        item.unitPrice,
                        item.lineTotal,
                        item.totalEntered ? 1 : 0,
                        classified ? Json(item.classified.net) : Json(),
                        classified ? Json(item.classified.netBase) : Json()};
    if (d.itemsHaveProductCode)
      values.push_back(nullable(item.productCode));
    if (hasPurposeColumn(d))
      values.push_back(classified ? Json(item.classified.purpose) : Json());
    if (d.kind == DocumentKind::CreditNote)
      values.push_back(nullable(item.input.sourceInvoiceItemId));
    if (d.kind == DocumentKind::DebitNote)
      values.push_back(nullable(item.input.sourceBillLineOrdinal));
    tx.runAsync(sql, values);
  }
}

// Updates the row when id is set and inserts a new one otherwise; returns the document's id in
// both cases. An update leaves sync_id as it is and ignores the syncId argument, so a document
// keeps its identity through edits and submission.
int64_t writeHeader(TransactionContext& tx, const DocumentDescriptor& d, std::optional<int64_t> id,
                    const PreparedDocument& doc, int docstatus, const Json& draftInput,
                    const DomainServices& services, const std::string& syncId) {
  auto [columns, values] = headerColumns(d, doc, docstatus, draftInput, nowIso(services));
  if (id) {
    // Goes last because the WHERE placeholder follows those of the SET list.
    values.push_back(*id);
    tx.runAsync("UPDATE " + nameText(d.table) + " SET " + joined(columns, " = ?") + " WHERE id = ?",
                values);
    return *id;
  }
  columns.push_back("sync_id");
  // A caller may bring its own sync id; an empty one has a new id made from the kind's prefix and
  // the clock.
  values.push_back(syncId.empty() ? createSyncId(d.syncPrefix, *services.clock) : syncId);
  return tx
      .runAsync("INSERT INTO " + nameText(d.table) + " (" + joined(columns) + ") VALUES (" +
                    placeholders(columns.size()) + ")",
                values)
      .lastInsertRowId;
}

// ---- links and checks --------------------------------------------------------------------

void assertAmendment(SqlExecutor& sql, const DocumentDescriptor& d, const DocumentInput& in,
                     std::optional<int64_t> selfId, bool submitting) {
  if (!in.amendedFromId)
    return;
  const std::optional<Json> original = documentRow(sql, d, *in.amendedFromId);
  // An amendment has to be saved as a draft before it is submitted, so a submission that creates
  // its document in the same step is refused here.
  if (submitting && !selfId)
    throw DocumentError("documents.invoiceAmendmentUnavailable");
  // The original must exist and be cancelled; otherwise the original and its replacement would
  // both be in force.
  if (!original || original->at("cancelled_at").is_null())
    throw DocumentError("documents.invoiceAmendmentUnavailable");
  // An original has at most one amendment. The document's own row is left out so that saving the
  // amendment again does not collide with itself; a new document has no row yet and passes 0.
  // Archived amendments still count.
  const std::optional<Json> other = sql.getFirstAsync(
      "SELECT id FROM " + nameText(d.table) + " WHERE amended_from_id = ? AND id != ?",
      {*in.amendedFromId, selfId.value_or(0)});
  if (other)
    throw DocumentError("documents.invoiceAlreadyAmended");
}

// Checks a return against the document it names: state, then party, then quantities. A return that
// names no original passes, and so do the kinds that are not returns.
void assertReturnSource(SqlExecutor& sql, const DocumentDescriptor& d, const DocumentInput& in) {
  const std::optional<int64_t> sourceId = d.kind == DocumentKind::CreditNote  ? in.sourceInvoiceId
                                          : d.kind == DocumentKind::DebitNote ? in.sourceBillId
                                                                              : std::nullopt;
  if (!sourceId)
    return;
  const DocumentDescriptor& source = documentDescriptor(
      d.kind == DocumentKind::CreditNote ? DocumentKind::Invoice : DocumentKind::Bill);
  const std::optional<Json> row = documentRow(sql, source, *sourceId);
  // cancelDocument sets archived_at together with cancelled_at, so this test also turns away a
  // cancelled original.
  if (!row || integerMember(*row, "docstatus") != kSubmitted || !row->at("archived_at").is_null())
    throw DocumentAccountingError(d.kind == DocumentKind::CreditNote ? "sourceInvoice"
                                                                     : "sourceBill");
  // Two absent parties compare equal, so a return without a party matches a walk-in cash sale.
  if (optionalIntegerMember(*row, source.partyColumn) != in.partyId)
    throw DocumentError("documents.returnSourceParty");
  assertReturnQuantities(sql, d, in, *sourceId);
}

// ---- submission ----------------------------------------------------------------------------

std::vector<DocumentStockLine> stockLines(SqlExecutor& sql, const DocumentDescriptor& d,
                                          int64_t id) {
  std::vector<DocumentStockLine> lines;
  // A column the kind's table lacks is read as a literal NULL, which gives the rows one shape for
  // all kinds and keeps the loop free of kind checks.
  const std::string purpose = hasPurposeColumn(d) ? "economic_purpose" : "NULL";
  const std::string invoiceItem =
      d.kind == DocumentKind::CreditNote ? "source_invoice_item_id" : "NULL";
  const std::string billOrdinal =
      d.kind == DocumentKind::DebitNote ? "source_bill_line_ordinal" : "NULL";
  for (const Json& row : sql.getAllAsync(
           "SELECT id, product_id, selling_unit_id, quantity, unit_price_minor, "
           "line_total_minor, " +
               purpose + " AS purpose, " + invoiceItem + " AS invoice_item, " + billOrdinal +
               " AS bill_ordinal FROM " + nameText(d.itemsTable) + " WHERE " +
               nameText(d.itemsKey) + " = ? AND product_id IS NOT NULL ORDER BY id",
           {id})) {
    // A NULL purpose stays in, so lines of unclassified documents count as stock. A line with a
    // purpose other than merchandise is skipped although it names a product.
    const std::optional<std::string> linePurpose = optionalTextMember(row, "purpose");
    if (linePurpose && *linePurpose != "merchandise")
      continue;
    char quantity[64];
    // Fifteen significant digits drop the noise of binary fractions: a stored 0.30000000000000004
    // comes out as 0.3.
    std::snprintf(quantity, sizeof quantity, "%.15g", row.at("quantity").get<double>());
    lines.push_back({integerMember(row, "id"), integerMember(row, "product_id"),
                     optionalIntegerMember(row, "selling_unit_id"), quantity,
                     integerMember(row, "unit_price_minor"), integerMember(row, "line_total_minor"),
                     linePurpose, optionalIntegerMember(row, "invoice_item"),
                     optionalIntegerMember(row, "bill_ordinal")});
  }
  return lines;
}

bool movesStock(const DocumentDescriptor& d, const Json& row) {
  // An invoice billing an earned delivery moves no stock: the delivery already did; neither does
  // a price allowance.
  if (d.kind == DocumentKind::Invoice)
    return row.at("earned_delivery_id").is_null();
  // Any stated purpose keeps stock still, not just a price allowance.
  if (d.kind == DocumentKind::CreditNote)
    return row.at("credit_note_purpose").is_null();
  return true;
}

// The counterpart of the earned_delivery_id test in movesStock: an ordinary conversion is recorded
// on the delivery note, an earned one on the invoice. Both have to be checked, or the goods would
// be issued once by the delivery and again by its invoice.
bool convertedFromDelivery(SqlExecutor& sql, const DocumentDescriptor& d, int64_t id) {
  return d.kind == DocumentKind::Invoice &&
         sql.getFirstAsync("SELECT 1 AS found FROM delivery_notes WHERE converted_invoice_id = ?",
                           {id})
             .has_value();
}

void postStock(TransactionContext& tx, const DocumentDescriptor& d, int64_t id, const Json& row,
               const DocumentInput& input, const DocumentCollaborators& collaborators) {
  if (collaborators.stock == nullptr || !movesStock(d, row) || convertedFromDelivery(tx, d, id))
    return;
  DocumentStockRequest request;
  request.sourceKind = nameText(d.sourceKind);
  request.documentId = id;
  request.documentSyncId = textMember(row, "sync_id");
  request.partyId = optionalIntegerMember(row, d.partyColumn);
  request.locationId = optionalIntegerMember(row, "location_id");
  request.currency = textMember(row, "currency");
  request.baseCurrency = textMember(row, "base_currency");
  request.exchangeRate = row.at("exchange_rate").get<double>();
  request.discountMinor = integerMember(row, "discount_amount_minor");
  request.issuedAt = textMember(row, "issued_at");
  request.businessDate = request.issuedAt.substr(0, 10);
  // The invoice's own choice (false refuses a short sale even where the business allows them),
  // else the business setting.
  if (d.kind == DocumentKind::Invoice)
    request.allowSaleShortage = input.allowSaleShortage;
  request.lines = stockLines(tx, d, id);
  if (!request.lines.empty())
    collaborators.stock->postMovements(tx, request);
}

// Has a cash document paid in full as part of its submission. Kinds that do not post, documents on
// credit and totals of zero need no settlement and return at once.
void settleCash(TransactionContext& tx, const DocumentDescriptor& d, int64_t id, const Json& row,
                const DocumentInput& input, const DocumentCollaborators& collaborators) {
  if (!d.posts || textMember(row, "payment_type") != "cash" ||
      integerMember(row, "total_amount_minor") <= 0)
    return;
  // Unlike a missing stock collaborator, a missing settlement refuses the document: a cash
  // document must not be submitted unpaid.
  if (collaborators.settlement == nullptr)
    throw DocumentError("documents.cash_settlement_required");
  CashSettlementRequest request;
  request.sourceKind = nameText(d.sourceKind);
  request.documentId = id;
  request.documentSyncId = textMember(row, "sync_id");
  request.partyId = optionalIntegerMember(row, d.partyColumn);
  request.direction = d.inflow ? "inflow" : "outflow";
  request.currency = textMember(row, "currency");
  request.baseCurrency = textMember(row, "base_currency");
  request.exchangeRate = row.at("exchange_rate").get<double>();
  request.totalMinor = integerMember(row, "total_amount_minor");
  request.totalBaseMinor = integerMember(row, "total_amount_base_minor");
  request.issuedAt = textMember(row, "issued_at");
  request.businessDate = request.issuedAt.substr(0, 10);
  // Tenders and acceptance have no columns of their own on the row, and submission has just
  // cleared the draft text, so they come from the input.
  request.tenders = input.cashTenders;
  request.acceptance = input.cashAcceptance;
  collaborators.settlement->settle(tx, request);
  // Asked separately because a settle call that returns without throwing does not yet prove that
  // the total was covered.
  if (!collaborators.settlement->isSettled(tx, d.sourceKind, id))
    throw DocumentError("documents.cash_settlement_required");
}

// Comes after the write in each action. The sync id is read back from the row, since writeHeader
// may only just have made it. Auditing is compulsory: without a callback this throws inside the
// savepoint and the write is undone. The sync queue is optional.
void recordMutation(TransactionContext& tx, const DomainServices& services,
                    const DocumentDescriptor& d, int64_t id, std::string action) {
  const std::string syncId = textMember(requireRow(tx, d, id), "sync_id");
  if (services.audit == nullptr)
    throw std::logic_error("Document writes require a scoped mutation audit callback");
  services.audit->record(tx, {nameText(d.resource), std::move(action), syncId, Json::object()});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, d.sourceKind, syncId);
}

// The template accounts the document's cut-off posting needs: an earned delivery note, or an
// invoice or bill that bills one or a purchase receipt.
std::vector<ClassifiedTarget> cutoffTargets(SqlExecutor& sql, const DocumentDescriptor& d,
                                            std::optional<int64_t> id, const DocumentInput& in) {
  if (d.kind == DocumentKind::DeliveryNote)
    return in.earnedUnbilled ? cutoffAccountTargets(d.kind) : std::vector<ClassifiedTarget>{};
  // A new document cannot have a link yet: convertDeliveryNote saves the invoice draft first and
  // sets earned_delivery_id afterwards. The links are no part of the input either, so they are
  // read from the row.
  if (!id || (d.kind != DocumentKind::Invoice && d.kind != DocumentKind::Bill))
    return {};
  const Json row = requireRow(sql, d, *id);
  const char* link = d.kind == DocumentKind::Invoice ? "earned_delivery_id" : "purchase_receipt_id";
  return row.at(link).is_null() ? std::vector<ClassifiedTarget>{} : cutoffAccountTargets(d.kind);
}

// Writes input over the document (a new one when id is empty) with the given docstatus; a
// submission posts, moves stock and settles.
// A return's base value given as its share of the original's (createSubmittedDocument).
void takeBaseTotalShare(const DocumentDescriptor& d, PreparedDocument& doc, int64_t share) {
  const bool sourced = (d.kind == DocumentKind::CreditNote && doc.input.sourceInvoiceId) ||
                       (d.kind == DocumentKind::DebitNote && doc.input.sourceBillId);
  if (!sourced || doc.plan || doc.totals.tax != 0 || share < 0)
    throw DocumentError("documents.invalidState");
  doc.totals.totalBase = share;
  doc.totals.subtotalBase = share + doc.totals.discountBase;
}

int64_t writeDocument(TransactionContext& tx, const DocumentDescriptor& d,
                      std::optional<int64_t> id, const Json& input, int docstatus,
                      const DomainServices& services, const DocumentCollaborators& collaborators,
                      const std::string& syncId = {},
                      std::optional<int64_t> baseTotalShare = std::nullopt) {
  const bool submitting = docstatus == kSubmitted;
  std::optional<std::string> keptNumber;
  if (id)
    keptNumber = textMember(requireRow(tx, d, *id), d.numberColumn);
  PreparedDocument doc = prepareDocument(tx, d, input, submitting, keptNumber);
  if (baseTotalShare)
    takeBaseTotalShare(d, doc, *baseTotalShare);
  assertAmendment(tx, d, doc.input, id, submitting);
  if (submitting)
    assertReturnSource(tx, d, doc.input);
  if (submitting && d.kind == DocumentKind::CreditNote &&
      doc.input.creditNotePurpose == "price_allowance")
    assertPriceAllowance(
        tx, PriceAllowance{id, doc.input.sourceInvoiceId, doc.input.partyId, doc.input.paymentType,
                           normalizeMoneyCurrency(doc.input.currency), doc.rate,
                           doc.input.issuedAt.substr(0, 10), doc.totals.total, doc.totals.tax,
                           doc.input.taxTreatment});
  if (submitting && doc.input.partyId)
    ensurePartyRole(tx, services, isCustomerDocument(d) ? PartyRole::Customer : PartyRole::Vendor,
                    *doc.input.partyId);
  if (submitting)
    ensureClassifiedAccounts(tx, cutoffTargets(tx, d, id, doc.input), services);
  if (submitting && doc.plan) {
    std::vector<ClassifiedTarget> targets;
    for (const PreparedItem& item : doc.items)
      targets.push_back(
          classifiedLineTarget(tx, d.kind, item.classified.purpose, doc.input.issuedAt));
    if (doc.plan->taxApart > 0 || doc.plan->taxApartBase > 0)
      targets.push_back(classifiedTaxTarget(d.kind));
    ensureClassifiedAccounts(tx, targets, services);
  }
  const int64_t documentId = writeHeader(tx, d, id, doc, docstatus, input, services, syncId);
  writeItems(tx, d, documentId, doc);
  if (!submitting)
    return documentId;
  const Json row = requireRow(tx, d, documentId);
  postStock(tx, d, documentId, row, doc.input, collaborators);
  settleCash(tx, d, documentId, row, doc.input, collaborators);
  postDocumentJournal(tx, d.kind, documentId);
  return documentId;
}

// A row without draft text, as after submission, and a text that does not parse give the same
// error, so a caller sees one reason for a draft that cannot be continued.
Json storedInput(const Json& row) {
  const std::optional<std::string> text = optionalTextMember(row, "draft_input_json");
  if (!text)
    throw DocumentError("documents.draftUnavailable");
  try {
    return Json::parse(*text);
  } catch (const std::exception&) {
    throw DocumentError("documents.draftUnavailable");
  }
}

// The input a stored document would be entered with (amendments, conversions).
Json inputFromRow(SqlExecutor& sql, const DocumentDescriptor& d, const Json& row) {
  // Amounts go out as decimal text in the document's currency, the form readDocumentInput is
  // given, and are turned back into units by prepareDocument. The number is left out, so a
  // document made from this input draws a new one.
  Json input = {
      {"currency", textMember(row, "currency")},
      {"paymentType", textMember(row, "payment_type")},
      {"issuedAt", textMember(row, "issued_at")},
      {"discountAmount",
       moneyToDecimalString(moneyFromUnits(integerMember(row, "discount_amount_minor"),
                                           textMember(row, "currency")))},
      {"taxAmount", moneyToDecimalString(moneyFromUnits(integerMember(row, "tax_amount_minor"),
                                                        textMember(row, "currency")))}};
  // Carrying the rate over keeps documentRate from looking up a newer one. In the base currency it
  // would have no effect.
  if (textMember(row, "currency") != textMember(row, "base_currency"))
    input["exchangeRate"] = row.at("exchange_rate").get<double>();
  if (const auto party = optionalIntegerMember(row, d.partyColumn))
    input["partyId"] = *party;
  if (const auto location = optionalIntegerMember(row, "location_id"))
    input["locationId"] = *location;
  // Pairs of column name and input member; a NULL column leaves the member out instead of sending
  // null.
  const std::pair<const char*, const char*> kOptionalTexts[] = {
      {"notes", "notes"}, {"due_date", "dueDate"}, {"tax_treatment", "taxTreatment"}};
  for (const auto& [column, member] : kOptionalTexts)
    if (const auto value = optionalTextMember(row, column))
      input[member] = *value;
  Json items = Json::array();
  const std::string currency = textMember(row, "currency");
  for (const Json& item : sql.getAllAsync("SELECT * FROM " + nameText(d.itemsTable) + " WHERE " +
                                              nameText(d.itemsKey) + " = ? ORDER BY id",
                                          {integerMember(row, "id")})) {
    Json line = {{"name", textMember(item, "product_name_snapshot")},
                 {"quantity", item.at("quantity")},
                 {"unitPrice", moneyToDecimalString(moneyFromUnits(
                                   integerMember(item, "unit_price_minor"), currency))}};
    if (const auto product = optionalIntegerMember(item, "product_id"))
      line["productId"] = *product;
    if (const auto unit = optionalIntegerMember(item, "selling_unit_id"))
      line["sellingUnitId"] = *unit;
    // A computed total must not be sent as a typed one. A price of 0.3333 times 2 rounds to 0.67,
    // but 0.67 divided by 2 gives 0.3350, and typedLineTotal would refuse the mismatch. Leaving it
    // out has the total computed again from the price.
    if (integerMember(item, "total_entered") != 0)
      line["lineTotal"] =
          moneyToDecimalString(moneyFromUnits(integerMember(item, "line_total_minor"), currency));
    // Item tables of some kinds lack this column, hence the contains test before the value is
    // read.
    if (item.contains("economic_purpose") && item.at("economic_purpose").is_string())
      line["economicPurpose"] = item.at("economic_purpose");
    items.push_back(line);
  }
  input["items"] = items;
  return input;
}

// An allocation counts until it is archived or marked as removed by an action; both columns must
// be NULL.
bool hasActiveAllocations(SqlExecutor& sql, const DocumentDescriptor& d, int64_t id) {
  return sql
      .getFirstAsync(
          "SELECT 1 AS found FROM payment_allocations WHERE target_kind = ? AND target_id = ? "
          "AND archived_at IS NULL AND removed_by_action_sync_id IS NULL LIMIT 1",
          {nameText(d.sourceKind), id})
      .has_value();
}

// The documents that keep this one from being cancelled, by kind.
bool hasBlockingLinks(SqlExecutor& sql, const DocumentDescriptor& d, int64_t id, bool credit) {
  auto exists = [&](const std::string& query) {
    return sql.getFirstAsync(query, {id}).has_value();
  };
  switch (d.kind) {
    case DocumentKind::Invoice:
      return exists("SELECT 1 AS found FROM pos_sales WHERE invoice_id = ?") ||
             exists("SELECT 1 AS found FROM delivery_notes WHERE converted_invoice_id = ?") ||
             exists(
                 "SELECT 1 AS found FROM credit_notes WHERE source_invoice_id = ? "
                 "AND archived_at IS NULL AND docstatus != 2") ||
             (credit && hasActiveAllocations(sql, d, id));
    case DocumentKind::Bill:
      return exists(
                 "SELECT 1 AS found FROM debit_notes WHERE source_bill_id = ? "
                 "AND archived_at IS NULL AND docstatus != 2") ||
             (credit && hasActiveAllocations(sql, d, id));
    case DocumentKind::CreditNote:
      // Also a note applied to invoices: remove those applications first.
      return exists(
                 "SELECT 1 AS found FROM payment_allocations WHERE credit_note_id = ? "
                 "AND archived_at IS NULL") ||
             (credit && hasActiveAllocations(sql, d, id));
    case DocumentKind::DebitNote:
      return exists(
                 "SELECT 1 AS found FROM payment_allocations WHERE debit_note_id = ? "
                 "AND archived_at IS NULL") ||
             (credit && hasActiveAllocations(sql, d, id));
    case DocumentKind::DeliveryNote:
      // An earned delivery is linked from the invoice that bills it.
      return exists(
                 "SELECT 1 AS found FROM delivery_notes WHERE id = ? "
                 "AND converted_invoice_id IS NOT NULL") ||
             exists(
                 "SELECT 1 AS found FROM invoices WHERE earned_delivery_id = ? "
                 "AND archived_at IS NULL");
  }
  return false;
}

// Runs the work as one unit inside the caller's transaction. Actions may nest: convertDeliveryNote
// calls saveDocumentDraft, which opens a savepoint of its own within the outer one.
Json withSavepointJson(TransactionContext& tx,
                       const std::function<Json(TransactionContext&)>& work) {
  return tx.withSavepoint(work);
}

}  // namespace

std::string nextDocumentNumber(SqlExecutor& sql, DocumentKind kind) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::string column = nameText(d.numberColumn);
  const std::string prefix = nameText(d.numberPrefix);
  // Only numbers of the exact form <PREFIX>-<digits> count; the largest integer wins, whatever
  // its padding. The series' value index answers this without reading every number.
  const std::optional<Json> largest =
      sql.getFirstAsync("SELECT " + numberSignificantDigits(column, prefix) + " AS digits FROM " +
                        nameText(d.table) + " INDEXED BY " + numberValueIndex(nameText(d.table)) +
                        " WHERE " + numberSeriesCondition(column, prefix) + " ORDER BY " +
                        numberDescendingOrder(column, prefix) + " LIMIT 1");
  const std::string digits = largest ? textMember(*largest, "digits") : std::string();
  // Uses big integers, so a very long number typed by a user cannot overflow the series. An empty
  // series starts from 0, and base 10 is stated so that leading zeros are not read as octal.
  std::string next = mpz_class(mpz_class(digits.empty() ? "0" : digits, 10) + 1).get_str();
  // Pads to six digits and does not cut longer ones: 41 is followed by 000042, and 999999 by
  // 1000000.
  if (next.size() < 6)
    next.insert(0, 6 - next.size(), '0');
  return prefix + "-" + next;
}

// Creates a draft, or overwrites the one named by id. Nothing here reaches stock, payments or the
// journal, so a draft can be saved as often as needed. The result is the stored document with its
// items, not an echo of the input.
Json saveDocumentDraft(TransactionContext& tx, DocumentKind kind, const Json& input,
                       std::optional<int64_t> id, const DomainServices& services,
                       const std::string& syncId) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  requirePermission(services, d.resource, id ? "update" : "create");
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    if (id) {
      const Json row = requireRow(scoped, d, *id);
      // Checked inside the savepoint on the current row: a submitted document is changed by
      // cancelling and amending it, not by saving over it.
      if (integerMember(row, "docstatus") != kDraft)
        throw DocumentError("documents.submittedImmutable");
      if (!row.at("archived_at").is_null())
        throw DocumentError("documents.invalidState");
      if (d.kind == DocumentKind::DeliveryNote && !row.at("converted_invoice_id").is_null())
        throw DocumentError("documents.convertedDeliveryImmutable");
    }
    // The empty collaborators are enough because writeDocument returns before the stock and
    // settlement steps when it is not submitting.
    const int64_t documentId = writeDocument(scoped, d, id, input, kDraft, services, {}, syncId);
    recordMutation(scoped, services, d, documentId, id ? "update" : "create");
    return *findDocument(scoped, kind, documentId);
  });
}

Json createSubmittedDocument(TransactionContext& tx, DocumentKind kind, const Json& input,
                             const DomainServices& services,
                             const DocumentCollaborators& collaborators,
                             std::optional<int64_t> baseTotalShare) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  requirePermission(services, d.resource, "create");
  requirePermission(services, d.resource, "submit");
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    const int64_t documentId = writeDocument(scoped, d, std::nullopt, input, kSubmitted, services,
                                             collaborators, {}, baseTotalShare);
    recordMutation(scoped, services, d, documentId, "create");
    return *findDocument(scoped, kind, documentId);
  });
}

// Submits a draft on condition that it still holds what the user reviewed. The stored input is
// prepared afresh, so names, totals and a rate that was not entered are settled at submission and
// can differ from those saved with the draft.
Json submitSavedDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                         const Json& reviewed, const DomainServices& services,
                         const DocumentCollaborators& collaborators) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  requirePermission(services, d.resource, "submit");
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    const Json row = requireRow(scoped, d, id);
    if (integerMember(row, "docstatus") != kDraft)
      throw DocumentError("documents.submittedImmutable");
    if (!row.at("archived_at").is_null())
      throw DocumentError("documents.invalidState");
    // If another session saved the draft after it was shown, the texts differ and the submission
    // is refused. Canonical text makes the comparison independent of how the JSON was laid out.
    const Json stored = storedInput(row);
    // Deep equality of the parsed inputs: their canonical texts.
    if (canonicalJson(stored) != canonicalJson(reviewed))
      throw DocumentError("documents.draftChanged");
    // The number is kept, because writeDocument falls back to the row's own when the input names
    // none.
    writeDocument(scoped, d, id, stored, kSubmitted, services, collaborators);
    recordMutation(scoped, services, d, id, "submit");
    return *findDocument(scoped, kind, id);
  });
}

namespace {

// A submitted classified document that is not captured has no dated reversal to write, and
// removing its entry would take back accounting that may already have been relied on (a price
// allowance lowered what the customer owes), so neither cancelling nor archiving may withdraw it.
void assertWithdrawableWithoutReversal(const Json& row) {
  // Unclassified documents may be withdrawn by removing their entry.
  if (row.at("accounting_basis").is_null())
    return;
  // Rows of other kinds have no such column, so it is looked up without assuming it exists. Both
  // branches refuse under the same key and differ in the message.
  const auto purpose = row.find("credit_note_purpose");
  if (purpose != row.end() && purpose->is_string() && *purpose == "price_allowance")
    throw DocumentAccountingError("datedReversal",
                                  "A submitted price allowance requires a dated reversal");
  throw DocumentAccountingError("datedReversal",
                                "Classified documents require a supported dated reversal");
}

}  // namespace

// Withdraws a submitted document as of a date, today when none is given. The checks come first,
// then the row is marked, and after that journal, stock and settlement follow the new state. The
// document is also archived, so it leaves the default list, but its row and lines stay for
// amendDocument to copy.
Json cancelDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                    const DomainServices& services, const DocumentCollaborators& collaborators,
                    std::optional<std::string> on) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  // Delivery notes have no cancel action of their own; withdrawing one is a delete.
  requirePermission(services, d.resource,
                    d.kind == DocumentKind::DeliveryNote ? "delete" : "cancel");
  const std::string date = on.value_or(today(services));
  assertBusinessDate(date);
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    const Json row = requireRow(scoped, d, id);
    const std::optional<std::string> reversalOn = optionalTextMember(row, "posting_reversal_on");
    if (!row.at("cancelled_at").is_null()) {
      // A repeated cancellation with the same date changes nothing; another date is refused.
      if (reversalOn && *reversalOn == date)
        return *findDocument(scoped, kind, id);
      throw DocumentError(cancellationUnavailableKey(d));
    }
    if (integerMember(row, "docstatus") != kSubmitted || !row.at("archived_at").is_null())
      throw DocumentError(cancellationUnavailableKey(d));
    // Payment type decides how strict the checks are: allocations block a document on credit,
    // while a cash document's settlement is released below.
    const bool credit = textMember(row, "payment_type") == "credit";
    if (hasBlockingLinks(scoped, d, id, credit))
      throw DocumentError(cancellationLinkedKey(d));
    // A credit invoice is refused when it has movements or merely holds lines that could have
    // moved stock, so the answer does not depend on a stock collaborator being present. A cash
    // invoice passes, and its movements are removed below.
    if (d.kind == DocumentKind::Invoice && credit &&
        ((collaborators.stock != nullptr &&
          collaborators.stock->hasMovements(scoped, d.sourceKind, id)) ||
         !stockLines(scoped, d, id).empty()))
      throw DocumentError("documents.stockCancellationUnavailable");
    // Decided before the row is changed, because it governs both the check that follows and
    // whether a reversal date is stored. Kinds that do not post count as not captured.
    const bool captured = d.posts && isCapturedDocument(scoped, kind, id);
    if (!captured)
      assertWithdrawableWithoutReversal(row);
    // docstatus stays at submitted. The reversal date has to be on the row before
    // postDocumentJournal runs, since that call receives just the kind and the id.
    scoped.runAsync(
        "UPDATE " + nameText(d.table) +
            " SET cancelled_at = ?, archived_at = ?, posting_reversal_on = ?, "
            "updated_at = ? WHERE id = ?",
        {nowIso(services), nowIso(services), captured ? Json(date) : Json(), nowIso(services), id});
    postDocumentJournal(scoped, kind, id);
    // Called for each kind, even if the document never moved stock; removal is specified as
    // idempotent, so that does no harm.
    if (collaborators.stock != nullptr)
      collaborators.stock->removeMovements(scoped, d.sourceKind, id);
    if (collaborators.settlement != nullptr && d.posts)
      collaborators.settlement->release(scoped, d.sourceKind, id);
    recordMutation(scoped, services, d, id, "cancel");
    return *findDocument(scoped, kind, id);
  });
}

// Removes a document from use without a dated reversal. A draft can go at once; a submitted one
// must be uncaptured, unclassified and free of blocking links. Archiving again returns the
// document unchanged and records no second mutation.
Json archiveDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                     const DomainServices& services, const DocumentCollaborators& collaborators) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  requirePermission(services, d.resource, "delete");
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    const Json row = requireRow(scoped, d, id);
    if (!row.at("archived_at").is_null())
      return *findDocument(scoped, kind, id);
    const int docstatus = static_cast<int>(integerMember(row, "docstatus"));
    if (docstatus == kSubmitted) {
      // A captured posting is undone by a reversal with a date, which cancelDocument writes.
      if (d.posts && isCapturedDocument(scoped, kind, id))
        throw DocumentError("documents.postingRequiresCancellation");
      assertWithdrawableWithoutReversal(row);
      if (hasBlockingLinks(scoped, d, id, textMember(row, "payment_type") == "credit"))
        throw DocumentError(cancellationLinkedKey(d));
    }
    // A draft becomes terminal, which also takes it out of the link checks that skip docstatus 2.
    // A submitted document keeps its status.
    scoped.runAsync(
        "UPDATE " + nameText(d.table) +
            " SET archived_at = ?, docstatus = ?, updated_at = ? WHERE id = ?",
        {nowIso(services), docstatus == kDraft ? kTerminal : docstatus, nowIso(services), id});
    // A draft never got a journal entry, movements or a settlement, so there is nothing to undo
    // for it.
    if (docstatus == kSubmitted) {
      postDocumentJournal(scoped, kind, id);
      if (collaborators.stock != nullptr)
        collaborators.stock->removeMovements(scoped, d.sourceKind, id);
      if (collaborators.settlement != nullptr && d.posts)
        collaborators.settlement->release(scoped, d.sourceKind, id);
    }
    recordMutation(scoped, services, d, id, "delete");
    return *findDocument(scoped, kind, id);
  });
}

// Opens a new draft holding a copy of a cancelled document. The permission asked for is the create
// permission in saveDocumentDraft, because the original itself is not touched; it is linked
// through amendedFromId, and assertAmendment refuses a second amendment of it.
Json amendDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                   const DomainServices& services) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  Json input;
  {
    const std::optional<Json> row = documentRow(tx, d, id);
    // A missing document and one that was not cancelled give the same error.
    if (!row || row->at("cancelled_at").is_null())
      throw DocumentError("documents.invoiceAmendmentUnavailable");
    input = inputFromRow(tx, d, *row);
  }
  input["amendedFromId"] = id;
  return saveDocumentDraft(tx, kind, input, std::nullopt, services);
}

// Turns a submitted delivery note into a draft invoice and links the two. The draft still has to
// be submitted before it posts; the link then tells postStock that the goods have already left.
Json convertDeliveryNote(TransactionContext& tx, int64_t deliveryNoteId,
                         const std::string& paymentType, const DomainServices& services) {
  const DocumentDescriptor& delivery = documentDescriptor(DocumentKind::DeliveryNote);
  requirePermission(services, "invoices", "create");
  return withSavepointJson(tx, [&](TransactionContext& scoped) {
    const Json row = requireRow(scoped, delivery, deliveryNoteId);
    if (integerMember(row, "docstatus") != kSubmitted || !row.at("archived_at").is_null())
      throw DocumentError("documents.deliveryNotSubmitted");
    // A note that already carries an invoice returns that invoice, so repeating the request does
    // not create a second one.
    if (const auto invoiceId = optionalIntegerMember(row, "converted_invoice_id"))
      return *findDocument(scoped, DocumentKind::Invoice, *invoiceId);
    if (integerMember(row, "earned_unbilled") != 0 && paymentType != "credit")
      throw DocumentError("documents.invalidState",
                          "An earned delivery requires a matching credit invoice");
    Json input = inputFromRow(scoped, delivery, row);
    // The invoice gets its own payment type and issue time. The note's due date is dropped: it
    // belonged to the earlier date, and a cash invoice carrying one would be refused. Currency,
    // rate, party, location and lines carry over.
    input["paymentType"] = paymentType;
    input["issuedAt"] = nowIso(services);
    input.erase("dueDate");
    const Json invoice =
        saveDocumentDraft(scoped, DocumentKind::Invoice, input, std::nullopt, services);
    const int64_t invoiceId = invoice.at("id").get<int64_t>();
    // The link is stored on the invoice for an earned delivery and on the note for an ordinary
    // one. movesStock reads the first and convertedFromDelivery the second; cutoffTargets also
    // relies on earned_delivery_id to ensure the cut-off accounts.
    if (integerMember(row, "earned_unbilled") != 0)
      scoped.runAsync("UPDATE invoices SET earned_delivery_id = ? WHERE id = ?",
                      {deliveryNoteId, invoiceId});
    else
      scoped.runAsync(
          "UPDATE delivery_notes SET converted_invoice_id = ?, converted_at = ?, updated_at = ? "
          "WHERE id = ?",
          {invoiceId, nowIso(services), nowIso(services), deliveryNoteId});
    // Saving the draft has already recorded the invoice's creation; this entry is for the delivery
    // note.
    recordMutation(scoped, services, delivery, deliveryNoteId, "convert");
    return *findDocument(scoped, DocumentKind::Invoice, invoiceId);
  });
}

// Returns the stored columns plus four members that are named alike for every kind: kind, number,
// partyId and items. Callers can then ignore that number and party sit in differently named
// columns. Archived and cancelled documents are found too.
std::optional<Json> findDocument(TransactionContext& tx, DocumentKind kind, int64_t id) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  std::optional<Json> row = documentRow(tx, d, id);
  if (!row)
    return std::nullopt;
  Json document = *row;
  document["kind"] = nameText(d.sourceKind);
  document["number"] = row->at(nameText(d.numberColumn));
  document["partyId"] = row->at(nameText(d.partyColumn));
  document["items"] = tx.getAllAsync("SELECT * FROM " + nameText(d.itemsTable) + " WHERE " +
                                         nameText(d.itemsKey) + " = ? ORDER BY id",
                                     {id});
  return document;
}

// Lists headers without their lines, newest first. Pages count from 0 and a negative page is read
// as 0, so page 2 skips 100 rows. The id breaks ties between equal issue times and keeps the order
// fixed from page to page.
Json listDocuments(TransactionContext& tx, DocumentKind kind, int64_t page, bool includeArchived) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::vector<Json> rows = tx.getAllAsync(
      "SELECT id, sync_id, " + nameText(d.numberColumn) + " AS number, " + nameText(d.partyColumn) +
          " AS party_id, currency, payment_type, total_amount_minor, issued_at, docstatus, "
          "cancelled_at, archived_at FROM " +
          nameText(d.table) + (includeArchived ? "" : " WHERE archived_at IS NULL") +
          " ORDER BY issued_at DESC, id DESC LIMIT ? OFFSET ?",
      {kPageSize + 1, std::max<int64_t>(page, 0) * kPageSize});
  // One row more than a page was asked for: if a 51st comes back there is another page, and no
  // separate count is needed. The loop below leaves that extra row out.
  const bool hasMore = static_cast<int64_t>(rows.size()) > kPageSize;
  Json list = Json::array();
  for (std::size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < kPageSize; ++i)
    list.push_back(rows[i]);
  return {{"rows", list}, {"hasMore", hasMore}};
}

// Gathers what a printed document shows, with amounts already formatted as text. Product names
// come from the line snapshots, so a reprint shows them as they were written; the party's name and
// phone are read as they are now.
Json documentPrintData(TransactionContext& tx, DocumentKind kind, int64_t id) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::optional<Json> document = findDocument(tx, kind, id);
  if (!document)
    throw DocumentError("documents.notFound");
  const std::string currency = document->at("currency").get<std::string>();
  // Header amounts and line totals print at the currency's posting precision. Unit prices below do
  // not go through this, because they may hold more decimals than the currency posts, as 0.3333
  // does.
  auto money = [&](const Json& units) {
    return moneyToDecimalString(moneyFromUnits(units.get<int64_t>(), currency),
                                postingPrecision(currency));
  };
  // Stays null for a document without a party, such as a walk-in sale, and for a party row that is
  // not found.
  Json party;
  if (document->at("partyId").is_number_integer())
    if (const auto row = tx.getFirstAsync("SELECT name, phone FROM parties WHERE id = ?",
                                          {document->at("partyId")}))
      party = *row;
  Json lines = Json::array();
  for (const Json& item : document->at("items"))
    lines.push_back({{"name", item.at("product_name_snapshot")},
                     {"quantity", item.at("quantity")},
                     {"unitPrice", moneyToDecimalString(moneyFromUnits(
                                       item.at("unit_price_minor").get<int64_t>(), currency))},
                     {"lineTotal", money(item.at("line_total_minor"))}});
  return {{"title", nameText(d.label)},
          {"number", document->at("number")},
          {"issuedAt", document->at("issued_at")},
          {"dueDate", document->at("due_date")},
          {"paymentType", document->at("payment_type")},
          {"currency", currency},
          {"party", party},
          {"lines", lines},
          {"subtotal", money(document->at("subtotal_minor"))},
          {"discount", money(document->at("discount_amount_minor"))},
          {"tax", money(document->at("tax_amount_minor"))},
          {"total", money(document->at("total_amount_minor"))},
          {"notes", document->at("notes")},
          {"cancelled", !document->at("cancelled_at").is_null()}};
}

}  // namespace kestrova::app
