#include "app/domain/inventory/document_inventory.h"

#include <map>
#include <string>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_order.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/money/quantity.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

struct ProductMovement {
  Quantity quantity;  // the exact sum of the product's lines
  int64_t firstItemId = 0;
  int64_t position = 0;  // 1-based position of the product's first line
  int64_t nativeCost = 0;
  bool priced = false;  // purchases: every line of the product has a cost
};

struct KindRules {
  const char* eventKind;
  int sign;
};

// The sign is the direction of stock: 1 brings it in, -1 takes it out. Any kind not named here
// falls through to a sale, so a new kind that receives stock needs its own branch.
KindRules rulesOf(const std::string& sourceKind) {
  if (sourceKind == "bill")
    return {"purchase", 1};
  if (sourceKind == "credit_note")
    return {"sale_return", 1};
  if (sourceKind == "debit_note")
    return {"purchase_return", -1};
  return {"sale", -1};  // invoice, delivery_note
}

std::optional<int64_t> optionalIntegerOf(const std::optional<Json>& row, const char* column) {
  if (!row || row->at(column).is_null())
    return std::nullopt;
  return row->at(column).get<int64_t>();
}

// The header discount's share of each bill item, split over all the bill's items by line total.
std::map<int64_t, int64_t> discountShares(TransactionContext& tx, const DocumentStockRequest& r) {
  std::map<int64_t, int64_t> shares;
  // An empty map means no line carries a discount; productMovements reads a missing item as 0.
  if (r.discountMinor == 0)
    return shares;
  // All items of the bill are read, not just the request's lines, so a line that moves no stock
  // still absorbs its part of the discount. A discount of 100 over lines of 3000 and 1000 gives 75
  // and 25.
  const auto items = tx.getAllAsync(
      "SELECT id, line_total_minor FROM bill_items WHERE bill_id = ? ORDER BY id", {r.documentId});
  double sum = 0;
  for (const Json& item : items)
    sum += static_cast<double>(integerMember(item, "line_total_minor"));
  // allocateInventoryAmount refuses a sum that is not positive, so a bill of free lines has to
  // leave here.
  if (sum <= 0)
    return shares;
  double cumulative = 0;
  // Adding in the same order as the sum above makes the last cumulative value equal to it exactly,
  // which is what makes the shares add up to the whole discount.
  for (const Json& item : items) {
    const double previous = cumulative;
    cumulative += static_cast<double>(integerMember(item, "line_total_minor"));
    shares[integerMember(item, "id")] =
        allocateInventoryAmount(r.discountMinor, previous, cumulative, sum);
  }
  return shares;
}

// Converts document currency to base currency: 2925 at a rate of 1.5 is 4387.5 and becomes 4388.
// Without a positive rate the cost is unknown, which is kept apart from a cost of 0.
std::optional<int64_t> baseCost(int64_t native, double rate) {
  if (!(rate > 0))
    return std::nullopt;
  return roundRatio(multiplyRatios(Ratio{mpz_class(native), 1}, decimalRatio(rate)),
                    Rounding::HalfAwayFromZero)
      .get_si();
}

bool allowsShortSale(TransactionContext& tx, const DocumentStockRequest& r) {
  if (r.sourceKind != "invoice")
    return false;
  if (r.allowSaleShortage)
    return *r.allowSaleShortage;
  const auto row = tx.getFirstAsync("SELECT allow_sale_shortage FROM app_settings WHERE id = 1");
  return row && integerMember(*row, "allow_sale_shortage") != 0;
}

// The invoice or bill that a return refers to, or nullopt when the note names none or the document
// is not a return.
std::optional<int64_t> returnSource(TransactionContext& tx, const DocumentStockRequest& r) {
  if (r.sourceKind == "credit_note")
    return optionalIntegerOf(
        tx.getFirstAsync("SELECT source_invoice_id FROM credit_notes WHERE id = ?", {r.documentId}),
        "source_invoice_id");
  if (r.sourceKind == "debit_note")
    return optionalIntegerOf(
        tx.getFirstAsync("SELECT source_bill_id FROM debit_notes WHERE id = ?", {r.documentId}),
        "source_bill_id");
  return std::nullopt;
}

// Whether the document moves the product's stock: as frozen for it when the product's tracking was
// switched after the document was submitted, else as the product tracks stock now.
bool documentMovesStock(TransactionContext& tx, const DocumentStockRequest& r, int64_t productId) {
  const auto frozen = tx.getFirstAsync(
      "SELECT tracked FROM legacy_document_stock WHERE source_kind = ? AND source_id = ? AND "
      "product_id = ?",
      {r.sourceKind, r.documentId, productId});
  // The frozen answer wins even when it says untracked, so switching tracking later does not
  // change what an already submitted document moves.
  if (frozen)
    return integerMember(*frozen, "tracked") != 0;
  return tracksStock(tx, productId);
}

// The components a line moves through an at-sale recipe, recorded on the line: a sale issues the
// recipe's components; a return of an invoice line brings back what that line recorded, in
// proportion (the recipe as it is now when the invoice recorded nothing).
std::vector<ComponentQuantity> recipeParts(TransactionContext& tx, const DocumentStockRequest& r,
                                           const DocumentStockLine& line) {
  // Purchases and their returns move the product itself, even when it has an at-sale recipe.
  if (r.sourceKind == "bill" || r.sourceKind == "debit_note")
    return {};
  std::optional<std::vector<ComponentQuantity>> parts;
  // The document's own id goes along with the invoice line and the returned quantity. A nullopt
  // result leads to the current recipe below, while an empty list is accepted as the answer.
  if (r.sourceKind == "credit_note" && line.sourceInvoiceItemId)
    parts = returnedRecipeComponents(tx, *line.sourceInvoiceItemId, r.documentId, line.quantity);
  if (!parts)
    parts = atSaleComponents(tx, line.productId, line.sellingUnitId, line.quantity);
  // Recording is what lets a later credit note find the components of this line. An empty list
  // means the line has no recipe parts, and the caller then moves the product itself.
  if (!parts->empty())
    recordSaleRecipeComponents(tx, r.sourceKind, line.itemId, *parts);
  return *parts;
}

// One movement per stock-tracked product, in the order of the products' first lines; lines of
// at-sale recipe products count as their components.
std::map<int64_t, ProductMovement> productMovements(TransactionContext& tx,
                                                    const DocumentStockRequest& r) {
  const std::map<int64_t, int64_t> discounts =
      r.sourceKind == "bill" ? discountShares(tx, r) : std::map<int64_t, int64_t>{};
  std::map<int64_t, ProductMovement> movements;
  int64_t position = 0;
  for (const DocumentStockLine& line : r.lines) {
    ++position;
    std::vector<ComponentQuantity> parts = recipeParts(tx, r, line);
    if (parts.empty()) {
      if (!documentMovesStock(tx, r, line.productId))
        continue;
      parts.push_back({line.productId, Quantity::parse(line.quantity).toNumber()});
    }
    for (const ComponentQuantity& part : parts) {
      ProductMovement& movement = movements[part.productId];
      if (movement.position == 0) {
        movement.position = position;
        movement.firstItemId = line.itemId;
        movement.priced = true;
      }
      movement.quantity += Quantity::fromNumber(part.quantity);
      const auto discount = discounts.find(line.itemId);
      movement.nativeCost +=
          line.lineTotalMinor - (discount == discounts.end() ? 0 : discount->second);
    }
  }
  return movements;
}

// True when the bill came from a purchase receipt, which has already brought the goods in.
bool receiptBill(TransactionContext& tx, const DocumentStockRequest& r) {
  if (r.sourceKind != "bill")
    return false;
  const auto row =
      tx.getFirstAsync("SELECT purchase_receipt_id FROM bills WHERE id = ?", {r.documentId});
  return row && !row->at("purchase_receipt_id").is_null();
}

// Only a bill can carry a stored instant for its place in the stock order; other kinds give
// nullopt.
std::optional<std::string> stockOrderInstant(TransactionContext& tx,
                                             const DocumentStockRequest& r) {
  if (r.sourceKind != "bill")
    return std::nullopt;
  const auto row =
      tx.getFirstAsync("SELECT stock_order_at FROM bills WHERE id = ?", {r.documentId});
  return row ? optionalTextMember(*row, "stock_order_at") : std::nullopt;
}

// A bill whose freight or merchandise carries a landed-cost allocation keeps its stock as it is.
void refuseAllocatedBill(TransactionContext& tx, std::string_view sourceKind, int64_t billId) {
  if (sourceKind != "bill")
    return;
  // The bill may be on either side of the allocation, as the charge or as the receipt, so both
  // sync ids are compared.
  if (tx.getFirstAsync(
          "SELECT 1 AS found FROM inventory_landed_costs AS charge JOIN bills AS bill ON "
          "bill.sync_id IN (charge.charge_bill_sync_id, charge.receipt_bill_sync_id) WHERE "
          "bill.id = ? LIMIT 1",
          {billId}))
    throw InventoryAccountingError(
        "allocated_bill_change",
        "This bill is linked to allocated acquisition costs. Review that allocation before "
        "correcting or cancelling the bill.");
}

}  // namespace

void InventoryDocumentStock::postMovements(TransactionContext& tx,
                                           const DocumentStockRequest& request) {
  tx.withSavepoint([&](TransactionContext& scoped) {
    refuseAllocatedBill(scoped, request.sourceKind, request.documentId);
    const std::string now = nowIso(services_);
    RevaluationRequest revaluation;
    revaluation.productIds =
        archiveSourceMovements(scoped, request.sourceKind, request.documentId, now);
    revaluation.withdrewMovements = !revaluation.productIds.empty();
    if (receiptBill(scoped, request)) {
      rebuildProductValuation(scoped, revaluation.productIds, ValuationMode::PreventIncrease,
                              services_.stockAlerts);
      return;
    }
    const KindRules rules = rulesOf(request.sourceKind);
    const int64_t locationId = request.locationId ? *request.locationId : mainLocationId(scoped);
    const std::optional<int64_t> returnSourceId = returnSource(scoped, request);
    const std::optional<std::string> instant = stockOrderInstant(scoped, request);
    const bool shortSale = allowsShortSale(scoped, request);
    if (shortSale && !request.allowSaleShortage.value_or(false))
      scoped.runAsync("UPDATE invoices SET allow_sale_shortage = 1 WHERE id = ?",
                      {request.documentId});
    for (const auto& [productId, movement] : productMovements(scoped, request)) {
      if (movement.quantity.sign() <= 0)
        continue;
      NewMovement m;
      m.syncId = createSyncId("iev", *services_.clock);
      m.productId = productId;
      m.locationId = locationId;
      m.quantity = (rules.sign > 0 ? movement.quantity : -movement.quantity).toNumber();
      m.eventKind = rules.eventKind;
      m.sourceKind = request.sourceKind;
      m.sourceId = request.documentId;
      m.sourceLineId = movement.firstItemId;
      if (rules.sign > 0 && request.sourceKind == "bill")
        m.baseTotalCostMinor = baseCost(movement.nativeCost, request.exchangeRate);
      m.baseCurrency = request.baseCurrency;
      m.effectiveOn = request.businessDate;
      m.instant = instant;
      m.orderKey = documentOrderKey(request.documentSyncId, movement.position);
      m.returnSourceId = returnSourceId;
      revaluation.newEventIds.insert(insertMovement(scoped, m).id);
      revaluation.productIds.insert(productId);
    }
    revaluation.mode =
        shortSale ? ValuationMode::AllowSaleShortage : ValuationMode::PreventIncrease;
    revaluation.alerts = services_.stockAlerts;
    revalueProducts(scoped, revaluation);
  });
}

void InventoryDocumentStock::removeMovements(TransactionContext& tx, std::string_view sourceKind,
                                             int64_t documentId) {
  tx.withSavepoint([&](TransactionContext& scoped) {
    refuseAllocatedBill(scoped, sourceKind, documentId);
    const std::set<int64_t> products =
        archiveSourceMovements(scoped, std::string(sourceKind), documentId, nowIso(services_));
    rebuildProductValuation(scoped, products, ValuationMode::PreventIncrease,
                            services_.stockAlerts);
  });
}

bool InventoryDocumentStock::hasMovements(TransactionContext& tx, std::string_view sourceKind,
                                          int64_t documentId) {
  return hasLiveMovements(tx, std::string(sourceKind), documentId);
}

}  // namespace kestrova::app
