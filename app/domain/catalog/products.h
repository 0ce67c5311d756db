// Products: creating, updating, archiving and reading them with their prices, variant values,
// stock balance and inventory value, and the guards documents use.
//
// Products as read are JSON objects (see productJson in products.cpp for the members: id, syncId,
// templateId, templateName, variantAssignments, variantLabel, name, sku, barcode, currency,
// defaultSellingPrice, defaultSellingPriceAvailable, sellingPrices, allowSale, trackInventory,
// balance, inventoryValue, averageUnitCost, canAddOpeningStock, categoryId, sellingUnitId, ...).
// Writes run in a savepoint of the caller's transaction, record an audit entry per product and
// queue it; failures are CatalogError, CurrencySettingsError, MoneyError or PermissionDeniedError
// and write nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/catalog/parties.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// A price of the product on a list named by id or by name (a name is found or created).
struct ProductSellingPrice {
  std::optional<int64_t> priceListId;
  std::optional<std::string> priceListName;
  std::string price;  // decimal text
  std::optional<std::string> currency;
};

struct ProductInput {
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> defaultSellingPrice;  // decimal text on the default list
  bool defaultSellingPriceAvailable = true;
  std::vector<ProductSellingPrice> sellingPrices;  // later entries override earlier ones
  bool trackInventory = true;
  std::optional<bool> allowSale;  // an update keeps the stored value when not given
  std::optional<int64_t> categoryId;
  std::optional<int64_t> sellingUnitId;
  double reorderPoint = 0;
  bool lowStockAlertsEnabled = false;
  std::optional<int64_t> templateId;     // variant products
  std::vector<int64_t> variantValueIds;  // one active value per template attribute
};

struct ProductQuery {
  std::vector<int64_t> ids;            // empty: every product
  std::optional<std::string> barcode;  // lower(trim(barcode)) equal to it
  bool includeArchived = false;
};

std::vector<Json> getProducts(TransactionContext& tx, const ProductQuery& query);
std::optional<Json> findProduct(TransactionContext& tx, int64_t id);

Json createProduct(TransactionContext& tx, const DomainServices& services,
                   const ProductInput& input);
// The product must be active ("Product not found or archived.").
Json updateProduct(TransactionContext& tx, const DomainServices& services, int64_t id,
                   const ProductInput& input);
Json archiveProduct(TransactionContext& tx, const DomainServices& services, int64_t id);

inline constexpr size_t kProductBatchSize = 80;

struct CreateProductsOptions {
  bool returnProducts = true;
  // After each batch: products created so far and the total.
  std::function<void(size_t done, size_t total)> onProgress;
  // After each product is written (inside the call's savepoint), and once after all of them.
  std::function<void(TransactionContext& tx, int64_t productId)> afterCreate;
  std::function<void(TransactionContext& tx, const std::vector<int64_t>& productIds)>
      afterCreateAll;
};

// Creates the products in batches of 80. Returns the created products when asked, else their ids
// as {"id": n} objects. All or nothing: a failing product fails the whole call.
std::vector<Json> createProducts(TransactionContext& tx, const DomainServices& services,
                                 const std::vector<ProductInput>& inputs,
                                 const CreateProductsOptions& options = {});

// "Selected product does not exist (id=<id>)" / "Selected product is archived (id=<id>)".
void ensureActiveProductsExist(TransactionContext& tx, const std::vector<int64_t>& ids);
// An archived product may stay on a document (documentId, of that kind) whose lines already hold
// it; otherwise as ensureActiveProductsExist.
void ensureProductsAvailableForExistingDocument(TransactionContext& tx,
                                                const std::vector<int64_t>& ids,
                                                std::optional<int64_t> documentId,
                                                PartyDocument document);

inline constexpr size_t kTransferLookupSize = 100;
// The products (archived ones included) with those sync ids, as getProducts reads them, looked up
// 100 sync ids at a time; unknown sync ids are left out.
std::vector<Json> getProductsForTransfer(TransactionContext& tx,
                                         const std::vector<std::string>& syncIds);

// An SQL expression for the product's active price (storage units) on an active list, NULL when
// it has none there. The two arguments are SQL expressions of the caller's own query (column
// names or "?"), never outside text.
std::string productListPriceMinorSql(std::string_view productIdExpr,
                                     std::string_view priceListIdExpr);

// documents.productSaleDisabled unless every product allows sale.
void ensureProductsAllowSale(TransactionContext& tx, const std::vector<int64_t>& ids);

// The folded text search matches for the product (name, sku, barcode, template name, values).
void refreshProductSearchText(TransactionContext& tx, int64_t productId);
// Folds the text of every product that has none (rows written by other writers).
void refreshMissingProductSearchText(TransactionContext& tx);

}  // namespace kestrova::app
