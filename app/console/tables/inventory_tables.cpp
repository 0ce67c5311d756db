// Stock on the console: products.adjust-stock, products.add-opening-stock and the valuation
// reads products.stock, products.stock-layers, products.stock-check (the draft invoice stock
// check; items as "<product id>:<quantity>"), products.stock-as-of (one product at the end of a
// past date) and products.stock-value-as-of (every product), added to the products table.
#include <stdexcept>

#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/domain/inventory/stock_movements.h"

namespace kestrova::app {
namespace {

// Supplies the stock operations of the products table, and the error translation that the
// inventory accounting tables use as well. The two writes share one argument list and one reader,
// and differ in the domain function they call. The reads work on the call's transaction, and all
// but stock-as-of return the domain's result as it comes. The stock check first turns its text
// items into product and quantity pairs, so a malformed item is refused before any stock is looked
// at.
const std::string kProducts = "products";

// Reads what adjustmentArguments declares: product and quantity must be there, the rest stay
// absent when not given. unitCost is handed on as unparsed text, so judging it is left to the
// domain.
StockAdjustment readAdjustment(const Arguments& args) {
  StockAdjustment adjustment;
  adjustment.productId = args.integer("id");
  adjustment.locationId = args.optionalInteger("locationId");
  adjustment.quantity = args.number("quantity");
  adjustment.unitCost = args.optionalText("unitCost");
  adjustment.notes = args.optionalText("notes");
  adjustment.effectiveOn = args.optionalText("effectiveOn");
  return adjustment;
}

// Accepts a quantity only if the whole text was used as a number. "12:2.5" gives product 12 and
// 2.5, with used equal to the size, 3; for "12:2kg" the number ends after one character of three,
// so the entry is refused.
DraftStockItem draftItem(const KeyedEntry& entry) {
  const std::optional<int64_t> product = digitsId(entry.key);
  size_t used = 0;
  double quantity = 0;
  // std::stod throws invalid_argument for text that holds no number, empty text included, and
  // out_of_range for one too large; both derive from logic_error. Setting used to 0 sends them to
  // the common refusal below, so the caller gets a console error and not a library exception.
  try {
    if (entry.value)
      quantity = std::stod(*entry.value, &used);
  } catch (const std::logic_error&) {
    used = 0;
  }
  // The value is tested for presence before its size is taken; the order of these conditions
  // matters.
  if (!product || !entry.value || used == 0 || used != entry.value->size())
    throw ConsoleError("console.invalid_argument",
                       "Argument items must be entries of the form productId:quantity");
  return {*product, quantity};
}

std::vector<ArgumentDefinition> adjustmentArguments() {
  return {required(reference("id", kProducts)),
          reference("locationId", "locations"),
          required(field("quantity", FieldKind::Number)),
          field("unitCost", FieldKind::Text),
          field("notes", FieldKind::Text),
          field("effectiveOn", FieldKind::Date)};
}

}  // namespace

std::vector<OperationDefinition> productStockOperations() {
  return {
      catalogOperation(kProducts, "adjust-stock", "update", OperationKind::Write,
                       adjustmentArguments(),
                       [](const Arguments& args, const OperationCall& call) {
                         return adjustStock(call.transaction, call.services, readAdjustment(args));
                       }),
      catalogOperation(
          kProducts, "add-opening-stock", "update", OperationKind::Write, adjustmentArguments(),
          [](const Arguments& args, const OperationCall& call) {
            return addOpeningStock(call.transaction, call.services, readAdjustment(args));
          }),
      catalogOperation(kProducts, "stock", "view", OperationKind::Read,
                       {required(reference("id", kProducts))},
                       [](const Arguments& args, const OperationCall& call) {
                         return productStockValuation(call.transaction, args.integer("id"));
                       }),
      catalogOperation(
          kProducts, "stock-check", "view", OperationKind::Read,
          {required(field("items", FieldKind::TextList)), reference("locationId", "locations"),
           required(field("date", FieldKind::Date))},
          [](const Arguments& args, const OperationCall& call) {
            std::vector<DraftStockItem> items;
            // One bad entry throws and ends the whole check. Entries are not merged here, so a
            // product that comes up twice stays two items.
            for (const KeyedEntry& entry : keyedEntries(args, "items"))
              items.push_back(draftItem(entry));
            // The main location is looked up only when none was given; value_or would run that
            // lookup every time.
            const std::optional<int64_t> location = args.optionalInteger("locationId");
            return draftInvoiceStockCheck(call.transaction, items,
                                          location ? *location : mainLocationId(call.transaction),
                                          args.text("date"));
          }),
      catalogOperation(
          kProducts, "stock-as-of", "view", OperationKind::Read,
          {required(reference("id", kProducts)), required(field("date", FieldKind::Date))},
          [](const Arguments& args, const OperationCall& call) {
            // Starts as an array so that no costs give []. One product can yield several rows,
            // told apart by locationId, and amountMinor is null where a cost has no amount.
            Json rows = Json::array();
            for (const HistoricalProductCost& cost : readHistoricalProductCosts(
                     call.transaction, args.text("date"), {args.integer("id")}))
              rows.push_back({{"productId", cost.productId},
                              {"locationId", cost.locationId},
                              {"quantity", cost.quantity},
                              {"currency", cost.currency},
                              {"amountMinor", optionalJson(cost.amountMinor)}});
            return rows;
          }),
      catalogOperation(kProducts, "stock-value-as-of", "view", OperationKind::Read,
                       {required(field("date", FieldKind::Date))},
                       [](const Arguments& args, const OperationCall& call) {
                         return readHistoricalInventoryValuation(call.transaction,
                                                                 args.text("date"));
                       }),
      catalogOperation(kProducts, "stock-layers", "view", OperationKind::Read,
                       {required(reference("id", kProducts))},
                       [](const Arguments& args, const OperationCall& call) {
                         return productStockLayers(call.transaction, args.integer("id"));
                       }),
  };
}

}  // namespace kestrova::app
