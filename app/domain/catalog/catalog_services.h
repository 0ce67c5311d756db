// What the catalogue's writers use of the rest of the core, in one place: the scoped mutation
// audit, the synchronisation queue, permissions and the business currency settings. Every function
// works inside the caller's transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/domain/money/ratio.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// Fails "<subject> action requires scoped mutation audit" when services carry no audit.
void requireCatalogAudit(const DomainServices& services, std::string_view subject);

// Records one mutation (resource: the manifest key, "customers", "price-lists").
void recordCatalogMutation(TransactionContext& tx, const DomainServices& services,
                           std::string_view resource, std::string_view action,
                           std::string_view syncId, Json details = Json::object());

// Queues the record for synchronisation (nothing when the workspace is not linked).
void queueCatalogUpsert(TransactionContext& tx, const DomainServices& services,
                        std::string_view entityType, std::string_view syncId);

// The application (base) currency of app_settings.
std::string applicationCurrency(TransactionContext& tx);

// CurrencySettingsError disabled_currency unless code is enabled (or equals allowed).
void assertCatalogCurrencyEnabled(TransactionContext& tx, std::string_view code,
                                  std::optional<std::string_view> allowed = std::nullopt);

// The three-letter code trimmed and upper-cased; MoneyError invalid_currency or
// unsupported_currency otherwise.
std::string supportedCurrency(std::string_view code);

// The value of one unit of currency in the base currency on the day: 1 for the base itself, else
// the latest exchange rate between the two dated on or before the day (exactDay: dated that day),
// inverted when stored the other way round; nullopt when there is none.
std::optional<Ratio> rateToBase(TransactionContext& tx, std::string_view currency,
                                std::string_view baseCurrency, std::string_view day, bool exactDay);

// The current instant as stored ("2026-01-01T00:00:00.000Z").
std::string catalogNow(const DomainServices& services);

}  // namespace kestrova::app
