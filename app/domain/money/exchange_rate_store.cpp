#include "app/domain/money/exchange_rate_store.h"

#include <algorithm>
#include <cmath>

#include "app/domain/calendar/business_date.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money_error.h"
#include "app/domain/store/like_pattern.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

// rateFromRow reads these columns by name, so the two must change together.
constexpr const char* kColumns =
    "id, sync_id, rate_date, from_currency, to_currency, rate, archived_at, created_at, "
    "updated_at";
constexpr const char* kNewestFirst = " ORDER BY created_at DESC, sync_id DESC";
// The final id makes the order total even when dates, creation times and sync ids are equal.
constexpr const char* kLatestForDocument =
    " ORDER BY rate_date DESC, created_at DESC, sync_id DESC, id DESC";

std::string optionalText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

ExchangeRate rateFromRow(const Json& row) {
  ExchangeRate rate;
  rate.id = row["id"].get<int64_t>();
  rate.syncId = optionalText(row["sync_id"]);
  rate.rateDate = optionalText(row["rate_date"]);
  rate.fromCurrency = optionalText(row["from_currency"]);
  rate.toCurrency = optionalText(row["to_currency"]);
  // A rate that is not a number becomes 0, which the inversion in findDirectedExchangeRate
  // refuses.
  rate.rate = row["rate"].is_number() ? row["rate"].get<double>() : 0;
  if (row["archived_at"].is_string())
    rate.archivedAt = row["archived_at"].get<std::string>();
  rate.createdAt = optionalText(row["created_at"]);
  rate.updatedAt = optionalText(row["updated_at"]);
  return rate;
}

std::vector<ExchangeRate> ratesFromRows(const std::vector<Json>& rows) {
  std::vector<ExchangeRate> rates;
  for (const Json& row : rows)
    rates.push_back(rateFromRow(row));
  return rates;
}

std::optional<ExchangeRate> firstRate(SqlExecutor& sql, const std::string& query,
                                      const SqlParams& params) {
  const std::optional<Json> row = sql.getFirstAsync(query, params);
  if (!row)
    return std::nullopt;
  return rateFromRow(*row);
}

// The normalised code, or nothing for a code that is not three letters.
std::optional<std::string> lookupCode(std::string_view code) {
  if (!isValidCurrencyCode(code))
    return std::nullopt;
  return normalizeMoneyCurrency(code);
}

// Going through the printed decimal text makes a stored 0.1 exactly 1/10 instead of the binary
// fraction the double really holds.
Ratio exactStoredRate(double rate) {
  return decimalRatio(formatJsNumber(rate));
}

// Expects up to one row more than a page. The extra row shows that another page exists and is cut
// off before mapping.
ExchangeRatePage pageOf(std::vector<Json> rows) {
  ExchangeRatePage page;
  page.hasMore = static_cast<int64_t>(rows.size()) > kExchangeRatePageSize;
  if (page.hasMore)
    rows.resize(static_cast<size_t>(kExchangeRatePageSize));
  page.rows = ratesFromRows(rows);
  return page;
}

// Pages count from 0, and a negative page is treated as the first.
int64_t pageOffset(int64_t page) {
  return std::max<int64_t>(page, 0) * kExchangeRatePageSize;
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The text a search matches: date, from, to and the rate as the system prints it (JavaScript's
// shortest form, "0.0000769" rather than SQLite's "7.69e-05"), lower-cased.
std::string searchTextOf(const Json& row) {
  const ExchangeRate rate = rateFromRow(row);
  return asciiLower(rate.rateDate + " " + rate.fromCurrency + " " + rate.toCurrency + " " +
                    formatJsNumber(rate.rate));
}

// The page of rows (read in their final order with the statement's other conditions) whose search
// text contains the search, ASCII letters compared without case as LIKE compares them. SQLite
// cannot print a REAL the way the system does, so this filter runs here rather than in SQL.
ExchangeRatePage searchedPageOf(SqlExecutor& sql, const std::string& statement,
                                const SqlParams& params, std::string_view search, int64_t page) {
  const std::string needle = asciiLower(std::string(search));
  const int64_t skip = pageOffset(page);
  int64_t matched = 0;
  std::vector<Json> rows;
  // The statement must come without a LIMIT: the offset counts matches, not rows, so a limit in
  // SQL would drop matches that lie further down.
  for (Json& row : sql.getAllAsync(statement, params)) {
    if (searchTextOf(row).find(needle) == std::string::npos)
      continue;
    // The count before this match is compared, so page 2 passes over exactly two pages of matches.
    if (matched++ < skip)
      continue;
    rows.push_back(std::move(row));
    // Stops one match past the page, which is what pageOf needs to set hasMore.
    if (static_cast<int64_t>(rows.size()) > kExchangeRatePageSize)
      break;
  }
  return pageOf(std::move(rows));
}

}  // namespace

void assertExchangeRateDate(std::string_view date) {
  switch (businessDateFault(date)) {
    case BusinessDateFault::None:
      return;
    case BusinessDateFault::NotShaped:
      throw ExchangeRateError("Exchange rate date must be YYYY-MM-DD");
    case BusinessDateFault::NotACalendarDay:
      throw ExchangeRateError("Exchange rate date is invalid");
  }
}

std::optional<ExchangeRate> findExchangeRate(const ExchangeRateKey& key, SqlExecutor& sql,
                                             bool includeArchived) {
  // Checked before the codes, so a bad date throws even when the pair could not match anyway.
  assertExchangeRateDate(key.rateDate);
  const std::optional<std::string> from = lookupCode(key.fromCurrency);
  const std::optional<std::string> to = lookupCode(key.toCurrency);
  if (!from || !to)
    return std::nullopt;
  std::string query = std::string("SELECT ") + kColumns +
                      " FROM exchange_rates WHERE rate_date = ? AND from_currency = ? AND "
                      "to_currency = ?";
  // By default an archived rate counts as absent, and an older active row for the same key can be
  // found in its place.
  if (!includeArchived)
    query += " AND archived_at IS NULL";
  query += std::string(kNewestFirst) + " LIMIT 1";
  return firstRate(sql, query, SqlParams{key.rateDate, *from, *to});
}

std::optional<ExchangeRate> findExchangeRateForPair(const ExchangeRateKey& key, SqlExecutor& sql) {
  // A rate stored in the requested direction wins over a newer one in the opposite direction. The
  // row is returned as stored, so the caller must look at its currencies to know which way it
  // runs.
  if (std::optional<ExchangeRate> exact = findExchangeRate(key, sql))
    return exact;
  return findExchangeRate({key.rateDate, key.toCurrency, key.fromCurrency}, sql);
}

std::optional<DirectedExchangeRate> findDirectedExchangeRate(const ExchangeRateKey& key,
                                                             SqlExecutor& sql) {
  if (std::optional<ExchangeRate> exact = findExchangeRate(key, sql)) {
    // The names, rate and exact ratio repeat the row because no turning is needed; the last member
    // says it was not inverted.
    DirectedExchangeRate directed{*exact,      exact->fromCurrency,          exact->toCurrency,
                                  exact->rate, exactStoredRate(exact->rate), false};
    return directed;
  }
  const std::optional<ExchangeRate> reverse =
      findExchangeRate({key.rateDate, key.toCurrency, key.fromCurrency}, sql);
  if (!reverse)
    return std::nullopt;
  // If USD to SYP is stored as 4, a request for SYP to USD gives 0.25 with the exact ratio 1/4.
  const double inverse = 1.0 / reverse->rate;
  // A rate of 0 gives infinity, as does one so small that its inverse overflows. The tests must
  // come before reciprocal, which needs a non-zero ratio.
  if (!std::isfinite(inverse) || inverse <= 0 || !(reverse->rate > 0))
    throw ExchangeRateError("Exchange rate inverse is out of range");
  // The row stays as stored, while the currencies beside it are swapped to match the request.
  return DirectedExchangeRate{*reverse,
                              reverse->toCurrency,
                              reverse->fromCurrency,
                              inverse,
                              reciprocal(exactStoredRate(reverse->rate)),
                              true};
}

std::optional<SettlementExchangeQuote> findSettlementExchangeQuote(const ExchangeRateKey& key,
                                                                   SqlExecutor& sql) {
  const std::optional<DirectedExchangeRate> directed = findDirectedExchangeRate(key, sql);
  if (!directed)
    return std::nullopt;
  // The quote takes its text from the stored row, not from the turned rate. Feeding it to
  // exchangeQuoteRate therefore gives the same ratio as exactRate, where the text of an inverted
  // double such as 1/3 would be rounded.
  return SettlementExchangeQuote{
      directed->rate, directed->exactRate,
      ExchangeQuote{exchangeQuoteValue(directed->row.rate), directed->inverse}};
}

std::optional<ExchangeRate> findLatestDocumentExchangeRate(std::string_view fromCurrency,
                                                           std::string_view toCurrency,
                                                           std::string_view onOrBefore,
                                                           SqlExecutor& sql) {
  assertExchangeRateDate(onOrBefore);
  const std::optional<std::string> from = lookupCode(fromCurrency);
  const std::optional<std::string> to = lookupCode(toCurrency);
  if (!from || !to)
    return std::nullopt;
  // Both directions compete in one query, so the latest date decides and not the direction. Dates
  // compare as text, which is correct because YYYY-MM-DD sorts by calendar order.
  return firstRate(sql,
                   std::string("SELECT ") + kColumns +
                       " FROM exchange_rates WHERE archived_at IS NULL AND rate_date <= ? AND "
                       "((from_currency = ? AND to_currency = ?) OR (from_currency = ? AND "
                       "to_currency = ?))" +
                       kLatestForDocument + " LIMIT 1",
                   SqlParams{std::string(onOrBefore), *from, *to, *to, *from});
}

std::optional<ExchangeQuote> findRateQuoteOnFile(std::string_view currency,
                                                 std::string_view baseCurrency,
                                                 std::string_view day, SqlExecutor& sql) {
  const std::optional<ExchangeRate> row =
      findLatestDocumentExchangeRate(currency, baseCurrency, day, sql);
  if (!row || !(row->rate > 0))
    return std::nullopt;
  return ExchangeQuote{exchangeQuoteValue(row->rate), row->fromCurrency != currency};
}

ExchangeQuote requireRateQuoteOnFile(std::string_view currency, std::string_view baseCurrency,
                                     std::string_view day, SqlExecutor& sql) {
  std::optional<ExchangeQuote> quote = findRateQuoteOnFile(currency, baseCurrency, day, sql);
  if (!quote)  // the missing-rate refusal of normalizeMoneyConversion
    throw ExchangeRateError("Exchange rate must be greater than 0");
  return *quote;
}

// Returns all active rows of the day, including ones a newer row has overtaken; within a pair the
// newest comes first.
std::vector<ExchangeRate> getExchangeRatesForDate(std::string_view date, SqlExecutor& sql) {
  assertExchangeRateDate(date);
  return ratesFromRows(
      sql.getAllAsync(std::string("SELECT ") + kColumns +
                          " FROM exchange_rates WHERE rate_date = ? AND archived_at IS "
                          "NULL ORDER BY from_currency, to_currency, created_at DESC, "
                          "sync_id DESC",
                      SqlParams{std::string(date)}));
}

std::vector<ExchangeRate> getExchangeRates(SqlExecutor& sql) {
  return ratesFromRows(
      sql.getAllAsync(std::string("SELECT ") + kColumns +
                      " FROM exchange_rates WHERE archived_at IS NULL ORDER BY rate_date "
                      "DESC, created_at DESC, sync_id DESC"));
}

ExchangeRatePage getExchangeRatesPage(const ExchangeRatePageQuery& query, SqlExecutor& sql) {
  std::string statement = std::string("SELECT ") + kColumns + " FROM exchange_rates WHERE 1";
  SqlParams params;
  if (!query.includeArchived)
    statement += " AND archived_at IS NULL";
  statement += " ORDER BY rate_date DESC, created_at DESC, sync_id DESC";
  // A search takes its own path because the text filter runs after SQL and must see the rows
  // before paging.
  if (!query.search.empty())
    return searchedPageOf(sql, statement, params, query.search, query.page);
  statement += " LIMIT ? OFFSET ?";
  // One row beyond the page tells pageOf whether more follow.
  params.push_back(kExchangeRatePageSize + 1);
  params.push_back(pageOffset(query.page));
  return pageOf(sql.getAllAsync(statement, params));
}

ExchangeRatePage searchExchangeRateChoices(const ExchangeRateChoiceFilter& filter,
                                           std::string_view text, int64_t page, SqlExecutor& sql) {
  const std::optional<std::string> from = lookupCode(filter.fromCurrency);
  const std::optional<std::string> to = lookupCode(filter.toCurrency);
  // Malformed codes give an empty page before the optional dates are checked, so a bad date goes
  // unreported in that case.
  if (!from || !to)
    return {};
  std::string statement = std::string("SELECT ") + kColumns +
                          " FROM exchange_rates WHERE archived_at IS NULL AND ((from_currency = ? "
                          "AND to_currency = ?) OR (from_currency = ? AND to_currency = ?))";
  // The pair is bound twice, the second time swapped, to match both directions. Date values are
  // appended later in the order of their placeholders.
  SqlParams params{*from, *to, *to, *from};
  if (filter.rateDate) {
    assertExchangeRateDate(*filter.rateDate);
    statement += " AND rate_date = ?";
    params.push_back(*filter.rateDate);
  }
  if (filter.throughDate) {
    assertExchangeRateDate(*filter.throughDate);
    statement += " AND rate_date <= ?";
    params.push_back(*filter.throughDate);
  }
  // With a through date and no exact date, the conditions and order equal those of
  // findLatestDocumentExchangeRate, so the first choice listed is the rate that function would
  // pick.
  statement += filter.throughDate ? kLatestForDocument
                                  : " ORDER BY rate_date DESC, created_at DESC, sync_id DESC";
  if (!text.empty())
    return searchedPageOf(sql, statement, params, text, page);
  statement += " LIMIT ? OFFSET ?";
  params.push_back(kExchangeRatePageSize + 1);
  params.push_back(pageOffset(page));
  return pageOf(sql.getAllAsync(statement, params));
}

// Archived rows are found too, which lets an update bring one back.
std::optional<ExchangeRate> findExchangeRateById(int64_t id, SqlExecutor& sql) {
  return firstRate(sql, std::string("SELECT ") + kColumns + " FROM exchange_rates WHERE id = ?",
                   SqlParams{id});
}

std::vector<ExchangeRate> getExchangeRatesByIds(const std::vector<int64_t>& ids, SqlExecutor& sql) {
  std::vector<ExchangeRate> rates;
  // Results follow the order of the ids. Unknown ids are left out and repeated ids give repeated
  // rates, so positions need not line up with the input.
  for (int64_t id : ids) {
    if (std::optional<ExchangeRate> rate = findExchangeRateById(id, sql))
      rates.push_back(std::move(*rate));
  }
  return rates;
}

ExchangeRate upsertExchangeRateInTransaction(TransactionContext& sql,
                                             const ExchangeRateInput& input,
                                             const ExchangeRateServices& services) {
  // Checked before anything is written, because both branches below record an audit entry through
  // this pointer.
  if (services.domain.audit == nullptr)
    throw ExchangeRateError("Exchange rate action requires scoped mutation audit");
  assertExchangeRateDate(input.rateDate);
  // Throws for malformed or unsupported codes. The normalised forms are used from here on, so
  // "usd" and "USD" count as the same currency below.
  const std::string from = getCurrencyMetadata(input.fromCurrency).code;
  const std::string to = getCurrencyMetadata(input.toCurrency).code;
  if (from == to)
    throw ExchangeRateError("Exchange rate currencies must be different");
  // The finite test is needed as well, since NaN would pass the comparison with zero.
  if (!std::isfinite(input.rate) || input.rate <= 0)
    throw ExchangeRateError("Exchange rate must be positive");
  // The upper bound is 2^53 - 1, up to which a double represents each integer exactly.
  if (input.id && (*input.id <= 0 || *input.id > 9007199254740991))
    throw ExchangeRateError("Invalid exchange rate identity");

  ExchangeRate saved;
  sql.withSavepoint([&](TransactionContext& tx) {
    const std::string now = nowIso(services.domain);
    if (input.id) {
      const std::optional<ExchangeRate> existing = findExchangeRateById(*input.id, tx);
      if (!existing)
        throw ExchangeRateError("Exchange rate not found");
      // An update may change the rate alone. The date and pair identify the row, so a different
      // day or pair needs a new rate.
      if (existing->rateDate != input.rateDate || existing->fromCurrency != from ||
          existing->toCurrency != to)
        throw ExchangeRateError("Exchange rate date and currencies cannot change");
      requirePermission(services.domain, "exchange-rates", "update");
      // The revaluation check applies just when the number changes, so saving an unchanged rate
      // still passes and can restore an archived row. It is skipped when no revaluation service
      // was supplied.
      if (existing->rate != input.rate && services.revaluations != nullptr &&
          services.revaluations->isRecordedInPostedRevaluation(tx, existing->syncId))
        throw ExchangeRateError("This rate is recorded in a posted revaluation.",
                                "journal.rateUsedByRevaluation");
      // Clearing archived_at means that editing an archived rate makes it active again.
      tx.runAsync(
          "UPDATE exchange_rates SET rate = ?, archived_at = NULL, updated_at = ? WHERE id = ?",
          SqlParams{input.rate, now, *input.id});
      saved = *findExchangeRateById(*input.id, tx);
      if (services.domain.sync)
        services.domain.sync->enqueueUpsert(tx, "exchange_rates", saved.syncId);
      // Reports the rate read before the update beside the one read back after it.
      services.domain.audit->record(tx,
                                    {"exchange-rates", "update", saved.syncId,
                                     Json{{"previousRate", existing->rate}, {"rate", saved.rate}}});
      // Leaves the lambda, not the function, so the insert below is skipped and the saved rate is
      // still returned.
      return;
    }
    requirePermission(services.domain, "exchange-rates", "create");
    // Tested on creation alone: an existing rate stays editable after one of its currencies has
    // been disabled.
    assertEnabledCurrency(from, tx);
    assertEnabledCurrency(to, tx);
    const std::string syncId = createSyncId("fxr", *services.domain.clock);
    const RunResult inserted = tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate, "
        "archived_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, ?, ?)",
        SqlParams{syncId, input.rateDate, from, to, input.rate, now, now});
    // Reads the row back so that the caller gets the stored values, including the generated id.
    saved = *findExchangeRateById(inserted.lastInsertRowId, tx);
    if (services.domain.sync)
      services.domain.sync->enqueueUpsert(tx, "exchange_rates", saved.syncId);
    services.domain.audit->record(tx, {"exchange-rates", "create", saved.syncId,
                                       Json{{"rateDate", saved.rateDate},
                                            {"fromCurrency", from},
                                            {"toCurrency", to},
                                            {"rate", saved.rate}}});
  });
  return saved;
}

ExchangeRate upsertExchangeRate(const TransactionRunner& transaction,
                                const ExchangeRateInput& input,
                                const ExchangeRateServices& services) {
  // Filled inside the callback, since the runner's result is not used; an exception from it leaves
  // the function before the empty value could be returned.
  ExchangeRate saved;
  transaction([&](TransactionContext& sql) {
    saved = upsertExchangeRateInTransaction(sql, input, services);
  });
  return saved;
}

}  // namespace kestrova::app
