// The price rows of products on price lists, and the checks every price write goes through.
//
// A removed price is archived; setting it again un-archives the same row. The product's
// default_selling_price_minor / _currency mirror its active price on the default list. Functions
// work inside the caller's transaction; failures are CatalogError, CurrencySettingsError or
// MoneyError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// One price of a product: the list, the price as typed (decimal text) and, when the caller names
// one, the currency it believes the list has.
struct PriceAssignment {
  int64_t priceListId = 0;
  std::string price;
  std::optional<std::string> currency;
};

// A checked price: storage units in the list's currency.
struct ValidatedPrice {
  int64_t priceListId = 0;
  int64_t priceMinor = 0;
  std::string currency;
};

// Each list must be active ("Price list not found."); a given currency must equal the list's
// (settings_changed); the price must be a number ≥ 0 ("Price must be positive or zero."); when
// its units differ from the stored price (productId: the product being updated) the currency must
// be enabled (disabled_currency) and the text a valid unit price of it.
std::vector<ValidatedPrice> validatePriceAssignments(TransactionContext& tx,
                                                     const std::vector<PriceAssignment>& prices,
                                                     std::optional<int64_t> productId);

// Inserts or un-archives and updates the product's price on the list.
void upsertProductPrice(TransactionContext& tx, const DomainServices& services, int64_t productId,
                        int64_t priceListId, int64_t priceMinor);
// Archives the product's active prices on lists not in keep (all of them when keep is empty).
void archiveProductPricesExcept(TransactionContext& tx, const DomainServices& services,
                                int64_t productId, const std::vector<int64_t>& keep);
// Sets default_selling_price_minor / _currency from the product's active price on the default
// list (0 and the default list's currency when it has none there).
void refreshDefaultSellingPrice(TransactionContext& tx, int64_t productId);

// The stored price units of the product on the list (active or archived), if any.
std::optional<int64_t> storedProductPrice(TransactionContext& tx, int64_t productId,
                                          int64_t priceListId);

}  // namespace kestrova::app
