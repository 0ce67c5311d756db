// The exchange-rate store (table exchange_rates) and every lookup on it.
//
// A row says: one unit of from_currency costs `rate` units of to_currency on rate_date. Several
// rows may exist for one date and pair (records arriving from other devices); every lookup picks
// the newest (created_at, then sync_id). All functions work inside the caller's transaction;
// search texts are plain text ("%" and "_" match only themselves). Failures are ExchangeRateError
// with the fixed texts below, MoneyError / CurrencySettingsError for currencies, and
// PermissionDeniedError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/ratio.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct ExchangeRate {
  int64_t id = 0;
  std::string syncId;
  std::string rateDate;
  std::string fromCurrency;
  std::string toCurrency;
  double rate = 0;
  std::optional<std::string> archivedAt;
  std::string createdAt;
  std::string updatedAt;
};

// A rate in the asked direction: the stored row's rate, or its reciprocal (inverse = true) when
// only the reverse row exists. exactRate is the rate as an exact ratio of the stored decimal.
struct DirectedExchangeRate {
  ExchangeRate row;  // as stored
  std::string fromCurrency;
  std::string toCurrency;
  double rate = 0;
  Ratio exactRate;
  bool inverse = false;
};

struct SettlementExchangeQuote {
  double rate = 0;
  Ratio exactRate;
  ExchangeQuote quote;
};

struct ExchangeRateKey {
  std::string rateDate;
  std::string fromCurrency;
  std::string toCurrency;
};

// Validates a business date (business_date.h): "Exchange rate date must be YYYY-MM-DD" or
// "Exchange rate date is invalid".
void assertExchangeRateDate(std::string_view date);

// The newest row with that date and direction. Currencies are trimmed and upper-cased; a code that
// is not three letters finds nothing (it is never replaced by another currency).
std::optional<ExchangeRate> findExchangeRate(const ExchangeRateKey& key, SqlExecutor& sql,
                                             bool includeArchived = false);
// The exact direction, else the reverse row as stored.
std::optional<ExchangeRate> findExchangeRateForPair(const ExchangeRateKey& key, SqlExecutor& sql);
// The exact direction, else the reverse row's reciprocal; a reciprocal that is not a finite
// positive number fails "Exchange rate inverse is out of range".
std::optional<DirectedExchangeRate> findDirectedExchangeRate(const ExchangeRateKey& key,
                                                             SqlExecutor& sql);
std::optional<SettlementExchangeQuote> findSettlementExchangeQuote(const ExchangeRateKey& key,
                                                                   SqlExecutor& sql);
// Either direction, dated on or before the date; newest date first.
std::optional<ExchangeRate> findLatestDocumentExchangeRate(std::string_view fromCurrency,
                                                           std::string_view toCurrency,
                                                           std::string_view onOrBefore,
                                                           SqlExecutor& sql);

// The rate of one unit of currency in baseCurrency on file for a business day, as documents take
// it: the latest row dated on or before the day in either direction
// (findLatestDocumentExchangeRate), as the quote of that row (inverse when it runs from the base).
// nullopt when there is none. The currencies are expected to differ.
std::optional<ExchangeQuote> findRateQuoteOnFile(std::string_view currency,
                                                 std::string_view baseCurrency,
                                                 std::string_view day, SqlExecutor& sql);
// The same, required: without a rate on file it fails as normalizeMoneyConversion does for a
// missing rate (ExchangeRateError "Exchange rate must be greater than 0").
ExchangeQuote requireRateQuoteOnFile(std::string_view currency, std::string_view baseCurrency,
                                     std::string_view day, SqlExecutor& sql);

std::vector<ExchangeRate> getExchangeRatesForDate(std::string_view date, SqlExecutor& sql);
std::vector<ExchangeRate> getExchangeRates(SqlExecutor& sql);

inline constexpr int64_t kExchangeRatePageSize = 50;

struct ExchangeRatePage {
  std::vector<ExchangeRate> rows;
  bool hasMore = false;
};

struct ExchangeRatePageQuery {
  // Matched against "<date> <from> <to> <rate>" (the rate as formatJsNumber prints it), ASCII
  // letters without case.
  std::string search;
  int64_t page = 0;  // from 0
  bool includeArchived = false;
};
ExchangeRatePage getExchangeRatesPage(const ExchangeRatePageQuery& query, SqlExecutor& sql);

struct ExchangeRateChoiceFilter {
  std::string fromCurrency;
  std::string toCurrency;
  std::optional<std::string> rateDate;
  std::optional<std::string> throughDate;
};
ExchangeRatePage searchExchangeRateChoices(const ExchangeRateChoiceFilter& filter,
                                           std::string_view text, int64_t page, SqlExecutor& sql);

std::optional<ExchangeRate> findExchangeRateById(int64_t id, SqlExecutor& sql);
std::vector<ExchangeRate> getExchangeRatesByIds(const std::vector<int64_t>& ids, SqlExecutor& sql);

struct ExchangeRateInput {
  std::optional<int64_t> id;
  std::string rateDate;
  std::string fromCurrency;
  std::string toCurrency;
  double rate = 0;
};

// Answers whether a posted foreign-exchange revaluation recorded the rate (filled in by the
// accountant journals module; without it no rate counts as recorded).
class RevaluationRateUsage {
 public:
  virtual ~RevaluationRateUsage() = default;
  virtual bool isRecordedInPostedRevaluation(SqlExecutor& sql, std::string_view rateSyncId) = 0;
};

struct ExchangeRateServices {
  DomainServices domain;
  RevaluationRateUsage* revaluations = nullptr;
};

// Saves a rate inside a savepoint of the caller's transaction; requires services.domain.audit
// ("Exchange rate action requires scoped mutation audit"). Returns the stored row.
ExchangeRate upsertExchangeRateInTransaction(TransactionContext& sql,
                                             const ExchangeRateInput& input,
                                             const ExchangeRateServices& services);
// The same as one transaction of its own.
ExchangeRate upsertExchangeRate(const TransactionRunner& transaction,
                                const ExchangeRateInput& input,
                                const ExchangeRateServices& services);

}  // namespace kestrova::app
