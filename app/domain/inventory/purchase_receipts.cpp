#include "app/domain/inventory/purchase_receipts.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "app/domain/calendar/business_date.h"
#include "app/domain/documents/document_accounts.h"
#include "app/domain/documents/documents.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

using inventory_rows::businessCurrency;
using inventory_rows::refuse;

// Reads the row anew on every call, so submission can call it again to give the journal the header
// as it stands after the update. A missing id ends in a refusal here, where findPurchaseReceipt
// answers an empty optional.
Json requireReceipt(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync("SELECT * FROM purchase_receipts WHERE id = ?", {id});
  if (!row)
    refuse("receipt_missing", "Purchase receipt is missing");
  return *row;
}

// The order by id is part of the contract: submission numbers its movements by it, and the
// revision text would differ if the same rows came back in another sequence.
std::vector<Json> receiptLines(TransactionContext& tx, int64_t id) {
  return tx.getAllAsync("SELECT * FROM purchase_receipt_lines WHERE receipt_id = ? ORDER BY id",
                        {id});
}

// Turns decimal text into whole ten-thousandths by exact fractions: "12.34" times 10000 is 123400.
// A fifth decimal, as in "1.00005", would give 10000.5 and is rejected instead of rounded, so the
// stored cost equals what was entered. Zero, negative and oversized costs get the same refusal.
int64_t unitMinor(const std::string& unitCost) {
  const std::string message =
      "Purchase receipt requires one positive, costed line per owned product";
  try {
    const Ratio units = multiplyRatios(decimalRatio(unitCost), Ratio{10000, 1});
    const mpz_class whole = roundRatio(units, Rounding::Reject);
    if (whole <= 0 || whole > mpz_class("9007199254740991"))
      refuse("invalid_lines", message);
    return whole.get_si();
  } catch (const InventoryAccountingError&) {
    // The range refusal above is itself an exception and passes through unchanged; anything else
    // thrown while parsing or rounding becomes the same invalid_lines refusal, so callers see one
    // error for a bad cost.
    throw;
  } catch (const std::exception&) {
    refuse("invalid_lines", message);
  }
}

// Storage units (> 0) as decimal currency text, "12.3400".
std::string unitsText(int64_t units) {
  // The four-digit padding carries meaning: 120005 splits into 12 and 5, and without the zeros the
  // text would read "12.5" instead of "12.0005".
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%04lld", static_cast<long long>(units / 10000),
                static_cast<long long>(units % 10000));
  return text;
}

// Multiplies as exact fractions and rounds once, halves away from zero: 12345 units times 0.5 is
// 6172.5 and becomes 6173. Saving and submitting both go through here, so a line yields the same
// total at both times.
int64_t lineTotal(int64_t unit, double quantity) {
  return roundRatio(multiplyRatios(Ratio{mpz_class(unit), 1}, decimalRatio(quantity)),
                    Rounding::HalfAwayFromZero)
      .get_si();
}

// The stock checks of saving and submitting: the business currency, and active stock-tracked
// products received in their selling units.
void checkCurrencyAndProducts(
    TransactionContext& tx, const std::string& currency,
    const std::vector<std::pair<int64_t, std::optional<int64_t>>>& lines) {
  // The business currency is read at the time of the call, so a draft saved before that setting
  // changed is refused when it is submitted.
  if (currency != businessCurrency(tx))
    refuse("receipt_currency_changed",
           "Purchase receipt currency differs from the business currency");
  for (const auto& [productId, unitId] : lines) {
    const auto product = tx.getFirstAsync(
        "SELECT track_inventory, selling_unit_id, archived_at FROM products WHERE id = ?",
        {productId});
    // Saving passes no unit, because the line will take the product's current one. Submitting
    // passes the unit stored on the line, so a draft recorded in unit 3 is refused once the
    // product sells in unit 5. A missing unit on either side counts as a match.
    const bool sameUnit = product && (!unitId || product->at("selling_unit_id").is_null() ||
                                      integerMember(*product, "selling_unit_id") == *unitId);
    if (!product || !product->at("archived_at").is_null() ||
        integerMember(*product, "track_inventory") == 0 || !sameUnit)
      refuse("receipt_stock_changed",
             "Receipt products must be active and use their stocked units");
  }
}

// Writes nothing and stops at the first failure, so the order of the checks decides which error
// the caller sees: date, number and lines, vendor, location, then currency and products.
void checkInput(TransactionContext& tx, const PurchaseReceiptInput& input) {
  const std::string linesMessage =
      "Purchase receipt requires one positive, costed line per owned product";
  if (!parseBusinessDate(input.receivedOn))
    refuse("invalid_date", "Purchase receipt date must be a business date");
  // A receipt number made only of spaces and tabs counts as blank. The text is tested but not
  // trimmed, so surrounding blanks are stored as given.
  if (input.receiptNumber.find_first_not_of(" \t") == std::string::npos || input.lines.empty())
    refuse("invalid_lines", linesMessage);
  std::set<int64_t> products;
  for (const PurchaseReceiptLineInput& line : input.lines) {
    // A repeated product makes the insert report false, so products 7, 8, 7 fail at the third
    // line. The finite test is needed because NaN would pass a plain comparison with zero.
    if (!products.insert(line.productId).second || !std::isfinite(line.quantity) ||
        line.quantity <= 0)
      refuse("invalid_lines", linesMessage);
    // Called for its refusal; the value is dropped here and worked out again when totals and lines
    // are stored.
    unitMinor(line.unitCost);
  }
  if (!tx.getFirstAsync("SELECT 1 AS found FROM parties WHERE id = ? AND is_vendor = 1 AND "
                        "archived_at IS NULL",
                        {input.vendorId}))
    refuse("vendor_required", "Purchase receipt needs a vendor");
  if (!tx.getFirstAsync("SELECT 1 AS found FROM locations WHERE id = ? AND archived_at IS NULL",
                        {input.locationId}))
    refuse("location_required", "Purchase receipt needs an active stock location");
  std::vector<std::pair<int64_t, std::optional<int64_t>>> stockLines;
  for (const PurchaseReceiptLineInput& line : input.lines)
    stockLines.push_back({line.productId, std::nullopt});
  checkCurrencyAndProducts(tx, input.currency, stockLines);
}

// Posts one debit and one credit for the same header total, so the entry balances by construction.
// It expects the receipt row as stored, with its id, vendor, date and total.
void postReceiptJournal(TransactionContext& tx, const Json& receipt,
                        const DomainServices& services) {
  // Goods received not invoiced is an account the chart creates on first use.
  const ClassifiedTarget receivedNotInvoiced{false, "goods_received_not_invoiced"};
  // Has to come before the classifiedAccountCode lookup below, which needs the account to be
  // there.
  ensureClassifiedAccounts(tx, {receivedNotInvoiced}, services);
  const int64_t total = integerMember(receipt, "total_minor");
  const std::string date = textMember(receipt, "received_on");
  const std::string currency = textMember(receipt, "currency");
  // The method is looked up for the receipt's own date, not for today, so a back-dated receipt is
  // debited under the method in force when the goods arrived.
  const std::string debit = inventoryMethodOn(tx, date) == "perpetual"
                                ? inventoryRoleAccount(tx, "inventory")
                                : std::string("purchase_holding");
  auto line = [&](std::string account, std::string direction) {
    PostingLine posting;
    posting.accountCode = std::move(account);
    posting.direction = std::move(direction);
    posting.currency = currency;
    // The same total serves for both amounts because a receipt in another currency was refused
    // earlier, which leaves nothing to convert.
    posting.exactUnits = ExactUnits{total, total};
    return posting;
  };
  PostingLine credit = line(classifiedAccountCode(tx, receivedNotInvoiced), "credit");
  // The vendor is attached to the credit line alone; the debit side carries no party.
  credit.partyId = integerMember(receipt, "vendor_id");
  PostingSource source;
  source.sourceKind = "purchase_receipt";
  source.sourceId = integerMember(receipt, "id");
  source.sourceEvent = "document";
  source.effectiveAt = date;
  source.description = "Purchase receipt " + textMember(receipt, "sync_id");
  replacePosting(tx, source, {line(debit, "debit"), credit});
}

}  // namespace

// Builds a comparable text from the receipt's content. The state is part of it, so submitting
// changes the revision. Line ids and timestamps are left out, so saving identical values again
// gives the same text even though the line rows were rewritten.
std::string purchaseReceiptRevision(TransactionContext& tx, int64_t id) {
  const Json receipt = requireReceipt(tx, id);
  Json lines = Json::array();
  for (const Json& line : receiptLines(tx, id))
    lines.push_back(
        {line.at("product_id"), line.at("unit_id"), line.at("quantity"), line.at("unit_minor")});
  return canonicalJson(Json{receipt.at("sync_id"), receipt.at("state"),
                            receipt.at("receipt_number"), receipt.at("received_on"),
                            receipt.at("vendor_id"), receipt.at("location_id"), lines});
}

Json savePurchaseReceipt(TransactionContext& tx, const DomainServices& services,
                         const PurchaseReceiptInput& input, std::optional<int64_t> id) {
  requirePermission(services, "purchase-receipts", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (id) {
      const Json existing = requireReceipt(scoped, *id);
      // The currency is fixed when the draft is created: the update below does not write it, so a
      // different currency is refused here with the same error as a submitted receipt.
      if (textMember(existing, "state") != "draft" ||
          textMember(existing, "currency") != input.currency)
        refuse("receipt_immutable", "Submitted receipts are immutable");
    }
    checkInput(scoped, input);
    int64_t total = 0;
    // Sums lines that are already rounded instead of rounding the sum, to match the movements
    // written later: two lines of 0.5 units count as 1 each and total 2.
    for (const PurchaseReceiptLineInput& line : input.lines)
      total += lineTotal(unitMinor(line.unitCost), line.quantity);
    // Positive costs and quantities can still round to nothing: 1 unit times 0.4 is 0.4, which
    // becomes 0.
    if (total <= 0)
      refuse("invalid_cost", "Receipt cost must be positive");
    int64_t receiptId = 0;
    if (id) {
      receiptId = *id;
      scoped.runAsync(
          "UPDATE purchase_receipts SET receipt_number = ?, vendor_id = ?, location_id = ?, "
          "received_on = ?, total_minor = ?, updated_at = ? WHERE id = ?",
          {input.receiptNumber, input.vendorId, input.locationId, input.receivedOn, total,
           nowIso(services), receiptId});
      // Lines are replaced as a set, not matched one by one, so their ids change on every save of
      // a draft.
      scoped.runAsync("DELETE FROM purchase_receipt_lines WHERE receipt_id = ?", {receiptId});
    } else {
      receiptId =
          scoped
              .runAsync(
                  "INSERT INTO purchase_receipts (sync_id, receipt_number, vendor_id, "
                  "location_id, received_on, currency, total_minor) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {createSyncId("purchase-receipt", *services.clock), input.receiptNumber,
                   input.vendorId, input.locationId, input.receivedOn, input.currency, total})
              .lastInsertRowId;
    }
    for (const PurchaseReceiptLineInput& line : input.lines) {
      // The row is known to exist because checkInput refused unknown products. Name and unit are
      // copied onto the line, and the copied unit is what submission later compares with the
      // product.
      const auto product = scoped.getFirstAsync(
          "SELECT name, selling_unit_id FROM products WHERE id = ?", {line.productId});
      scoped.runAsync(
          "INSERT INTO purchase_receipt_lines (receipt_id, product_id, unit_id, name, quantity, "
          "unit_minor) VALUES (?, ?, ?, ?, ?, ?)",
          {receiptId, line.productId, product->at("selling_unit_id"), product->at("name"),
           line.quantity, unitMinor(line.unitCost)});
    }
    if (services.audit != nullptr)
      services.audit->record(
          scoped, {"purchase-receipts", id ? "update" : "create",
                   textMember(requireReceipt(scoped, receiptId), "sync_id"), Json::object()});
    return *findPurchaseReceipt(scoped, receiptId);
  });
}

Json submitPurchaseReceipt(TransactionContext& tx, const DomainServices& services, int64_t id,
                           const std::optional<std::string>& revision) {
  requirePermission(services, "purchase-receipts", "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const Json receipt = requireReceipt(scoped, id);
    if (textMember(receipt, "state") != "draft")
      refuse("receipt_immutable", "Submitted receipts are immutable");
    if (revision && *revision != purchaseReceiptRevision(scoped, id))
      throw AppError("The draft changed since it was read.", "documents.draftChanged");
    const std::vector<Json> lines = receiptLines(scoped, id);
    std::vector<std::pair<int64_t, std::optional<int64_t>>> stockLines;
    for (const Json& line : lines)
      stockLines.push_back({integerMember(line, "product_id"),
                            line.at("unit_id").is_null()
                                ? std::nullopt
                                : std::optional<int64_t>(integerMember(line, "unit_id"))});
    checkCurrencyAndProducts(scoped, textMember(receipt, "currency"), stockLines);
    const std::string now = nowIso(services);
    const std::string date = textMember(receipt, "received_on");
    const std::optional<std::string> orderAt =
        date == now.substr(0, 10) ? std::optional<std::string>(now) : std::nullopt;
    scoped.runAsync(
        "UPDATE purchase_receipts SET state = 'submitted', stock_order_at = ?, updated_at = ? "
        "WHERE id = ?",
        {orderAt ? Json(*orderAt) : Json(), now, id});
    const std::string syncId = textMember(receipt, "sync_id");
    RevaluationRequest revaluation;
    int64_t position = 0;
    for (const Json& line : lines) {
      ++position;
      NewMovement m;
      m.syncId = syncId + ":stock:" + std::to_string(position);
      m.productId = integerMember(line, "product_id");
      m.locationId = integerMember(receipt, "location_id");
      m.quantity = line.at("quantity").get<double>();
      m.eventKind = "purchase";
      m.sourceKind = "purchase_receipt";
      m.sourceId = id;
      m.sourceLineId = integerMember(line, "id");
      m.unitCostMinor = integerMember(line, "unit_minor");
      m.baseTotalCostMinor = lineTotal(integerMember(line, "unit_minor"), m.quantity);
      m.baseCurrency = textMember(receipt, "currency");
      m.effectiveOn = date;
      m.instant = orderAt;
      m.orderKey = documentOrderKey(syncId, position);
      revaluation.newEventIds.insert(insertMovement(scoped, m).id);
      revaluation.productIds.insert(m.productId);
    }
    revaluation.alerts = services.stockAlerts;
    revalueProducts(scoped, revaluation);
    postReceiptJournal(scoped, requireReceipt(scoped, id), services);
    if (services.audit != nullptr)
      services.audit->record(scoped, {"purchase-receipts", "submit", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "purchase_receipt", syncId);
    return *findPurchaseReceipt(scoped, id);
  });
}

Json makePurchaseReceiptBill(TransactionContext& tx, const DomainServices& services, int64_t id,
                             const std::string& billDate) {
  requirePermission(services, "bills", "create");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const Json receipt = requireReceipt(scoped, id);
    if (textMember(receipt, "state") != "submitted")
      refuse("receipt_not_submitted", "Submit the receipt before creating its bill");
    // This lookup comes before the date check, so a repeated call answers the bill with the lowest
    // id whatever date it passes.
    if (const auto existing = scoped.getFirstAsync(
            "SELECT id FROM bills WHERE purchase_receipt_id = ? ORDER BY id LIMIT 1", {id}))
      return *findDocument(scoped, DocumentKind::Bill, integerMember(*existing, "id"));
    // Business dates run year, month, day, so comparing them as text follows the calendar. The
    // parse goes first to keep malformed text out of that comparison; a bill on the day of receipt
    // is accepted.
    if (!parseBusinessDate(billDate) || billDate < textMember(receipt, "received_on"))
      refuse("bill_date", "The bill date cannot precede its receipt");
    Json items = Json::array();
    for (const Json& line : receiptLines(scoped, id)) {
      // The price goes over as decimal text, 123400 as "12.3400", so all four stored decimals
      // reach the bill.
      items.push_back({{"productId", line.at("product_id")},
                       {"name", line.at("name")},
                       {"quantity", line.at("quantity")},
                       {"unitPrice", unitsText(integerMember(line, "unit_minor"))}});
      if (!line.at("unit_id").is_null())
        items.back()["sellingUnitId"] = line.at("unit_id");
    }
    const Json input = {{"partyId", receipt.at("vendor_id")},
                        {"currency", receipt.at("currency")},
                        {"baseCurrency", receipt.at("currency")},
                        {"paymentType", "credit"},
                        {"issuedAt", billDate},
                        {"locationId", receipt.at("location_id")},
                        {"items", items}};
    const Json bill = saveDocumentDraft(scoped, DocumentKind::Bill, input, std::nullopt, services);
    // The link can be written only once the bill has an id. It is what the lookup above finds;
    // without it a second call would create another bill. The bill is read again afterwards so
    // that the answer includes the link.
    scoped.runAsync("UPDATE bills SET purchase_receipt_id = ? WHERE id = ?", {id, bill.at("id")});
    return *findDocument(scoped, DocumentKind::Bill, bill.at("id").get<int64_t>());
  });
}

// Gives the header together with its lines and the revision text that a caller can hand back to
// submitPurchaseReceipt.
std::optional<Json> findPurchaseReceipt(TransactionContext& tx, int64_t id) {
  auto row = tx.getFirstAsync("SELECT * FROM purchase_receipts WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  Json receipt = *row;
  receipt["lines"] = receiptLines(tx, id);
  receipt["revision"] = purchaseReceiptRevision(tx, id);
  return receipt;
}

}  // namespace kestrova::app
