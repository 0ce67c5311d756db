// Price lists: named lists of selling prices in one currency, exactly one active list being the
// default. A list's currency is fixed once any price row has referred to it.
//
// Records are JSON objects: id, syncId, names (locale → name), code, currency (the stored one, or
// the application currency when none is stored), isDefault, archivedAt, createdAt, updatedAt.
// Writes run in a savepoint of the caller's transaction, record an audit entry and queue what they
// touch; failures are CatalogError, CurrencySettingsError, MoneyError or PermissionDeniedError and
// write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

std::vector<Json> getPriceLists(TransactionContext& tx, bool includeArchived);
// The active lists for pickers, default first: {id, label (the name in the locale), code,
// currency, isDefault}.
std::vector<Json> getPriceListSelections(TransactionContext& tx, std::string_view locale);
int64_t countActivePriceLists(TransactionContext& tx);
// The default list, else the active list with the lowest id; nullopt when none is active.
std::optional<int64_t> getPreferredPriceListId(TransactionContext& tx);
// Fails "Default price list not found." when no active list is the default.
Json getDefaultPriceList(TransactionContext& tx);
std::optional<Json> findPriceList(TransactionContext& tx, int64_t id);
// An active list whose code is the name in lower case with white space runs as "_", or one of
// whose names equals it ignoring case.
std::optional<Json> findPriceListByCodeOrName(TransactionContext& tx, std::string_view name);
// That list, or a new one ({en: name}, the code above, the application currency, not default).
// When another list (an archived one, say) already holds the code, the new list's sync id is its
// code. Fails "A price list name is required." for a blank name.
Json findOrCreatePriceList(TransactionContext& tx, const DomainServices& services,
                           std::string_view name);

struct PriceListInput {
  Json names = Json::object();
  std::optional<std::string> currency;
  std::optional<bool> isDefault;
};

struct PriceListPrice {
  int64_t productId = 0;
  std::optional<std::string> price;  // decimal text; nullopt removes (archives) the price
};

// Creates (id empty) or updates a list, then archives or upserts the given prices.
Json savePriceList(TransactionContext& tx, const DomainServices& services,
                   std::optional<int64_t> id, const PriceListInput& input,
                   const std::vector<PriceListPrice>& prices);
// The default list cannot be archived.
Json archivePriceList(TransactionContext& tx, const DomainServices& services, int64_t id);

// The products priced on the list: productId, productName, priceMinor, price (decimal text).
std::vector<Json> getPriceListProducts(TransactionContext& tx, int64_t id);

// The list's currency (stored, else the application currency); "Price list not found." unless
// the list exists and is active.
std::string activePriceListCurrency(TransactionContext& tx, int64_t id);

}  // namespace kestrova::app
