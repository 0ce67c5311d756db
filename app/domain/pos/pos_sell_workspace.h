// The queries behind the sell screen, each for the selling session open on this installation
// (pos.checkout_session_unavailable / pos.checkout_binding_unavailable otherwise): products to
// sell with their price for the session, the categories to browse them by, customers to pick, the
// stock check of a cart, and the settings and figures the screen shows beside the cart. They
// write nothing.
#pragma once

#include <optional>
#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

// The category filter's two fixed keys; any other key is a category sync id.
inline constexpr const char* kPosCategoryAll = "all";
inline constexpr const char* kPosCategoryNone = "none";

struct PosCatalogSearch {
  std::string text = "";
  int page = 1;          // from 1; anything smaller counts as 1
  bool barcode = false;  // text is a barcode: the one product whose barcode it is
  // "all", "none" (products without an active category) or a category sync id; applies only when
  // point-of-sale categories are enabled and the search is not by barcode.
  std::string category = kPosCategoryAll;
  // The cart's price list (null: the register's default); one the register does not offer fails
  // pos.checkout_price_list_unavailable.
  std::optional<std::string> priceListSyncId = std::nullopt;
  // Looking up goods being brought back: products the register may no longer sell are offered.
  bool returnedItems = false;
};

// Products with an active selling unit (and, unless returnedItems, allowed for sale at the
// register) whose name, SKU or barcode contains the text (or, with barcode, the one whose barcode
// is exactly it), by name ignoring case then id, 50 a page: {items: [{productSyncId, name, sku,
// barcode, unitSyncId, unitName, categorySyncId, categoryColor, imageSyncId (the primary image's
// asset, or null), unitPriceMinor (null: no price)}], hasMore}. Prices are in the session's sale
// currency on today's date.
Json searchPosCatalog(TransactionContext& tx, const PosContext& context,
                      const PosCatalogSearch& search, const DomainServices& services);
Json searchPosCatalog(TransactionContext& tx, const PosContext& context, const std::string& text,
                      bool barcode, int page, const DomainServices& services);

// The categories to browse the catalogue by: empty when point-of-sale categories are disabled;
// else {key: "all"} first, then every active category allowed at the register that holds a
// product allowed for sale with an active selling unit ({key: sync id, name, color}, by name
// ignoring case, then key), then {key: "none"} when such a product has no active category.
Json listPosCatalogCategories(TransactionContext& tx, const PosContext& context);

// Active customers whose name contains the text (any case), by name then id, 50 a page:
// {items: [{value: sync id, label: name}], hasMore}.
Json searchPosCustomers(TransactionContext& tx, const PosContext& context, const std::string& text,
                        int page);
// The valued stock at the session's location on today's date for the cart's tracked products:
// {allowSaleShortage, items: [{productSyncId, requestedQuantity, availableQuantity,
// shortageQuantity, sufficient}]}; a product not found answers available 0, not sufficient.
Json checkPosCartStock(TransactionContext& tx, const PosContext& context, const Json& content,
                       const DomainServices& services);

// What the sell screen shows beside the cart of a selling session (as requirePosSellingSession
// answers it), on today's date: {priceListOptions: [{syncId, name}] (the register's default
// first, then its additional lists in their order), baseCurrency, rateDate, saleRate (sale
// currency to base; null without a usable rate), cardSize, productAppearance,
// categoriesEnabled, categories (as listPosCatalogCategories), sync: {enabled, status,
// pendingCount}}.
Json posSellWorkspaceDetails(TransactionContext& tx, const PosContext& context, const Json& session,
                             const DomainServices& services);

// The rate from currency to the base currency on or before the day: 1 for the base itself, else
// the latest active rate stored for the pair (inverted when stored the other way); nullopt when
// there is none or it is not a positive finite number.
std::optional<double> posRateToBase(TransactionContext& tx, const std::string& currency,
                                    const std::string& baseCurrency, const std::string& day);

}  // namespace kestrova::app
