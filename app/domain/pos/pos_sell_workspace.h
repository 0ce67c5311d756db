// The queries behind the sell screen, each for the selling session open on this installation
// (pos.checkout_session_unavailable / pos.checkout_binding_unavailable otherwise): products to
// sell with their price for the session, customers to pick, and the stock check of a cart. They
// write nothing.
#pragma once

#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

// Products allowed for sale at the register whose name, SKU or barcode contains the text (or,
// with barcode, the one whose barcode is exactly it), 50 a page (page from 1): {items:
// [{productSyncId, name, sku, barcode, unitSyncId, unitPriceMinor (null: no price)}], hasMore}.
// Prices are in the session's sale currency on today's date from the register's price list.
Json searchPosCatalog(TransactionContext& tx, const PosContext& context, const std::string& text,
                      bool barcode, int page, const DomainServices& services);
// Active customers whose name contains the text (any case), by name then id, 50 a page:
// {items: [{value: sync id, label: name}], hasMore}.
Json searchPosCustomers(TransactionContext& tx, const PosContext& context, const std::string& text,
                        int page);
// The valued stock at the session's location on today's date for the cart's tracked products:
// {allowSaleShortage, items: [{productSyncId, requestedQuantity, availableQuantity,
// shortageQuantity, sufficient}]}; a product not found answers available 0, not sufficient.
Json checkPosCartStock(TransactionContext& tx, const PosContext& context, const Json& content,
                       const DomainServices& services);

}  // namespace kestrova::app
