/*
 * Picks the starting currency and price list of a new document by falling back from the most
 * specific source to the general one, using the currency settings and one query on the party.
 */
#include "app/domain/catalog/party_document_defaults.h"

#include <algorithm>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/price_lists.h"
#include "app/domain/money/currency_settings.h"

namespace kestrova::app {

PartyDocumentDefaults newDocumentDefaults(TransactionContext& tx, std::optional<int64_t> partyId,
                                          const std::optional<std::string>& returnCurrency) {
  namespace rows = catalog_rows;
  const CurrencySettings settings = getCurrencySettings(tx);
  std::optional<Json> party;
  if (partyId) {
    // The subselect gives NULL for an archived list, so it looks the same as no list and falls
    // through to the preferred one below.
    party = tx.getFirstAsync(
        "SELECT p.default_currency, (SELECT l.id FROM price_lists l WHERE l.id = "
        "p.default_price_list_id AND l.archived_at IS NULL) AS price_list_id FROM parties p WHERE "
        "p.id = ?",
        {*partyId});
  }
  PartyDocumentDefaults defaults;
  defaults.currency = settings.baseCurrency;
  const std::optional<std::string> partyCurrency =
      party ? rows::optionalText(*party, "default_currency") : std::nullopt;
  const auto& enabled = settings.enabledCurrencies;
  // A return's currency is taken as given, without checking that it is still enabled.
  if (returnCurrency) {
    defaults.currency = *returnCurrency;
  } else if (enabled.size() > 1 && partyCurrency &&
             std::find(enabled.begin(), enabled.end(), *partyCurrency) != enabled.end()) {
    defaults.currency = *partyCurrency;
  }
  defaults.priceListId = party ? rows::optionalInteger(*party, "price_list_id") : std::nullopt;
  if (!defaults.priceListId)
    defaults.priceListId = getPreferredPriceListId(tx);
  return defaults;
}

}  // namespace kestrova::app
