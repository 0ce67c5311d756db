/*
 * Reduces the rows of the party and product searches to the few members a picker shows. Customers
 * and vendors share one helper that differs only by role, while products go through
 * searchProductChoices, whose rows are either trimmed here or passed on as a whole page.
 */
#include "app/domain/catalog/catalog_choices.h"

#include "app/domain/catalog/parties.h"

namespace kestrova::app {
namespace {

std::vector<Json> partyChoices(TransactionContext& tx, PartyRole role, const std::string& search) {
  std::vector<Json> choices;
  for (const Party& party : getParties(tx, role, {search, 0, false}).rows)
    choices.push_back({{"id", party.id}, {"label", party.name}});
  return choices;
}

}  // namespace

std::vector<Json> getCustomerChoices(TransactionContext& tx, const std::string& search) {
  return partyChoices(tx, PartyRole::Customer, search);
}

std::vector<Json> getVendorChoices(TransactionContext& tx, const std::string& search) {
  return partyChoices(tx, PartyRole::Vendor, search);
}

std::vector<Json> getProductChoices(TransactionContext& tx, const std::string& search,
                                    bool forSale) {
  // Only the text and the sale filter are set; the page keeps the default of ProductSearch.
  ProductSearch query;
  query.search = search;
  query.forSale = forSale;
  std::vector<Json> choices;
  for (const Json& row : searchProductChoices(tx, query).rows) {
    // Members are read with at, so a row lacking one of these columns throws instead of giving a
    // partial choice.
    choices.push_back({{"id", row.at("id")},
                       {"label", row.at("name")},
                       {"sku", row.at("sku")},
                       {"barcode", row.at("barcode")}});
  }
  return choices;
}

ProductSelectionPage searchProductSelections(TransactionContext& tx, const std::string& search,
                                             int64_t page) {
  ProductSearch query;
  query.search = search;
  query.page = page;
  return searchProductChoices(tx, query);
}

}  // namespace kestrova::app
