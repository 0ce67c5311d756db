/*
 * Gives the catalogue's writers one narrow route to audit, synchronisation, currency rules and
 * time. A writer calls requireCatalogAudit before it changes anything, then records the mutation
 * and queues the record in the same transaction. The audit is mandatory, whereas a missing sync
 * service just turns queueing into a no-op.
 */
#include "app/domain/catalog/catalog_services.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {

void requireCatalogAudit(const DomainServices& services, std::string_view subject) {
  if (services.audit == nullptr)
    throw CatalogError(std::string(subject) + " action requires scoped mutation audit");
}

void recordCatalogMutation(TransactionContext& tx, const DomainServices& services,
                           std::string_view resource, std::string_view action,
                           std::string_view syncId, Json details) {
  // The audit pointer is used without a test, so requireCatalogAudit must have passed earlier in
  // the same operation.
  services.audit->record(
      tx, {std::string(resource), std::string(action), std::string(syncId), std::move(details)});
}

void queueCatalogUpsert(TransactionContext& tx, const DomainServices& services,
                        std::string_view entityType, std::string_view syncId) {
  if (services.sync == nullptr)
    return;
  services.sync->enqueueUpsert(tx, entityType, syncId);
}

std::string applicationCurrency(TransactionContext& tx) {
  return getCurrencySettings(tx).baseCurrency;
}

void assertCatalogCurrencyEnabled(TransactionContext& tx, std::string_view code,
                                  std::optional<std::string_view> allowed) {
  assertEnabledCurrency(code, tx, allowed);
}

std::string supportedCurrency(std::string_view code) {
  // Normalising comes before the support test, so the test and the caller both see the canonical
  // code.
  const std::string normalized = normalizeMoneyCurrency(code);
  if (!isSupportedCurrency(normalized))
    throw MoneyError(MoneyErrorCode::UnsupportedCurrency);
  return normalized;
}

std::optional<Ratio> rateToBase(TransactionContext& tx, std::string_view currency,
                                std::string_view baseCurrency, std::string_view day,
                                bool exactDay) {
  // Answered without a lookup, so amounts in the base currency never depend on a stored rate.
  if (currency == baseCurrency)
    return Ratio{1, 1};
  const std::optional<ExchangeRate> row =
      exactDay ? findExchangeRateForPair(
                     {std::string(day), std::string(currency), std::string(baseCurrency)}, tx)
               : findLatestDocumentExchangeRate(currency, baseCurrency, day, tx);
  // A rate of zero or less counts as no rate, so callers have a single case to handle.
  if (!row || !(row->rate > 0))
    return std::nullopt;
  // The row may be stored in either direction. For EUR with base USD, a row from USD to EUR has a
  // fromCurrency other than EUR, so the quote is marked as inverse.
  const bool inverse = row->fromCurrency != currency;
  return exchangeQuoteRate(ExchangeQuote{exchangeQuoteValue(row->rate), inverse}, Ratio{});
}

std::string catalogNow(const DomainServices& services) {
  return nowIso(services);
}

}  // namespace kestrova::app
