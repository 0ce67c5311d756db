#include "app/domain/documents/document_line_prices.h"

#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/party_document_defaults.h"
#include "app/domain/catalog/selling_prices.h"
#include "app/domain/documents/document_errors.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"

namespace kestrova::app {

std::optional<int64_t> documentPriceList(TransactionContext& tx, const LinePriceContext& context) {
  if (context.priceListId) {
    if (!tx.getFirstAsync("SELECT 1 AS found FROM price_lists WHERE id = ? AND archived_at IS NULL",
                          {*context.priceListId}))
      throw DocumentError("documents.errors.invalidInput",
                          "Check the document fields: priceListId names no active price list");
    return context.priceListId;
  }
  return newDocumentDefaults(tx, context.partyId).priceListId;
}

std::optional<int64_t> resolvedLinePrice(TransactionContext& tx, const LinePriceContext& context,
                                         std::optional<int64_t> priceList, int64_t productId) {
  if (documentDescriptor(context.kind).side != DocumentSide::Sales)
    return std::nullopt;
  const SellingPriceDetails details = resolveProductSellingPriceDetails(tx, productId, priceList);
  if (!details.price || !details.currency)
    return std::nullopt;
  const std::string from = normalizeMoneyCurrency(*details.currency);
  const std::string to = normalizeMoneyCurrency(context.currency);
  if (from == to)
    return *details.priceMinor;
  // Both currencies are valued in the base currency on the document date: the list's through the
  // stored rates, the document's at its own rate.
  const std::optional<Ratio> fromRate =
      rateToBase(tx, from, context.baseCurrency, context.businessDate, false);
  if (!fromRate)
    throw DocumentError("documents.exchangeRateRequired");
  const std::string converted =
      convertUnitPrice(*details.price, from, to, *fromRate, DecimalInput(context.rate));
  return moneyFromDecimal(converted, to).units;
}

}  // namespace kestrova::app
