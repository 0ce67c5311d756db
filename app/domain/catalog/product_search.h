// Finding products as a cashier or a clerk types: every folded term of the query must occur in the
// product's folded search text (name, sku, barcode, template name and variant values; see
// search_folding.h). Terms are bound as escaped LIKE patterns, so "%" and "_" match themselves.
// Results are ordered by name ignoring case, then id, 50 per page. Reads inside the caller's
// transaction (rows without a folded text are folded first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr int64_t kProductSearchPageSize = 50;

struct ProductSearch {
  std::string search;
  int64_t page = 0;
  bool includeArchived = false;
  bool forSale = false;                  // only products that allow sale
  bool trackInventory = false;           // only stock-tracked products
  bool includeInventoryHistory = false;  // with trackInventory: or products with stock history
  // Only products with an active selling unit that this register may sell (their category is
  // not one it disallows).
  std::optional<int64_t> saleRegisterId = std::nullopt;
  // Only products with an active selling unit (implied by saleRegisterId).
  bool withSellingUnit = false;
  std::optional<int64_t> categoryId = std::nullopt;  // only products of this active category
  bool withoutCategory = false;                      // only products without an active category
};

struct ProductSelectionPage {
  // id, syncId, name, sku, barcode, allowSale, trackInventory, defaultSellingPriceMinor,
  // sellingUnitId, categoryId, archivedAt
  std::vector<Json> rows;
  bool hasMore = false;
};

ProductSelectionPage searchProductChoices(TransactionContext& tx, const ProductSearch& search);
std::vector<Json> getProductSelections(TransactionContext& tx, const std::vector<int64_t>& ids);
// The first active product whose lower(trim(barcode)) equals the trimmed, lower-cased barcode.
std::optional<Json> findProductSelectionByBarcode(TransactionContext& tx, std::string_view barcode);

}  // namespace kestrova::app
