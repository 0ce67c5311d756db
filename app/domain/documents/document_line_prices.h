// The unit price of a document line that names a product but no price. A sales document (invoice,
// credit note, delivery note) sells it at the product's selling price on the document's price
// list, converted into the document currency; a purchase document has no list to price from.
//
// Reads inside the caller's transaction; thread-safe as the transaction is. Failures:
// DocumentError documents.errors.invalidInput (a price list that is not an active list) and
// documents.exchangeRateRequired (no rate for the list's currency on the document date).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/documents/document_kind.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct LinePriceContext {
  DocumentKind kind = DocumentKind::Invoice;
  std::optional<int64_t> priceListId;  // the list the document names; none: the party's default
  std::optional<int64_t> partyId;
  std::string currency;      // the document currency
  std::string baseCurrency;  // the business currency
  double rate = 1;           // document currency → base
  std::string businessDate;  // YYYY-MM-DD, for the rate of the list's currency
};

// The list the document's lines are priced from: the one the document names (which must be an
// active list), else the party's default list while it is active, else the preferred list; none
// when no list is active.
std::optional<int64_t> documentPriceList(TransactionContext& tx, const LinePriceContext& context);

// The product's unit price (storage units of the document currency) on priceList, falling back to
// the default list and the product's own default selling price; nullopt when the product has no
// selling price anywhere or the document is a purchase.
std::optional<int64_t> resolvedLinePrice(TransactionContext& tx, const LinePriceContext& context,
                                         std::optional<int64_t> priceList, int64_t productId);

}  // namespace kestrova::app
