#include "app/domain/reports/standard_reports.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>

#include "app/domain/calendar/business_date.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/quantity.h"
#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_error.h"
#include "app/domain/reports/report_pager.h"
#include "app/domain/reports/report_sql.h"
#include "app/domain/store/like_pattern.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// What one report run shares between its reader and the helpers. The reference members borrow from
// the caller's arguments, so a run must not outlive the call that made it. Range and currency are
// resolved once, so that the bound parameters and the currency shown on the report agree.
struct ReportRun {
  SqlExecutor& sql;
  const ReportDefinition& definition;
  const ReportRequest& request;
  const ReportOptions& options;
  ReportRange range;
  std::string baseCurrency;
};

void checkStop(const ReportOptions& options) {
  // Stopping is optional: without a signal the run simply continues.
  if (options.stop != nullptr)
    options.stop->check();
}

// The search as a bound LIKE pattern; NULL when there is none.
Json searchPattern(const ReportFilters& filters) {
  if (!filters.search)
    return Json();
  // Trims blanks at both ends, so "  acme " searches for "acme". A text of blanks alone becomes
  // empty and is then bound as NULL, the same as no search, rather than as a pattern.
  const std::string trimmed = [&] {
    const std::string& text = *filters.search;
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos)
      return std::string();
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
  }();
  return trimmed.empty() ? Json() : Json(likeContainsPattern(trimmed));
}

// Runs the statement and pages it; the rows marked as totals of the whole report (on any page)
// go to totals.
ReportPage page(ReportRun& run, const std::string& statementName, const SqlParams& params,
                const std::vector<ReportColumn>& columns) {
  // Checked before the statement so that a stop already requested starts no query, and again
  // afterwards so that a stop made meanwhile does not return a finished page.
  checkStop(run.options);
  try {
    ReportPage result = readStandardReportPage(run.sql, reportStatement(statementName), params,
                                               run.request, columns, run.options.complete);
    checkStop(run.options);
    return result;
  } catch (const ReportError&) {
    // Caught ahead of the general handler, so a refusal such as an invalid page size reaches the
    // caller as it is and is not replaced by a stop.
    throw;
  } catch (const std::exception&) {
    // A statement stopped by the stop request fails with the database's own text; the user
    // asked for the stop and hears that it happened.
    checkStop(run.options);
    throw;
  }
}

// The parameters shared by the trial balance, profit and loss and balance sheet statements. They
// are bound by position, so a change of order or count here has to be made in all three.
SqlParams financialParams(const ReportRun& run) {
  return {run.range.from,
          run.range.to,
          run.baseCurrency,
          run.request.filters.includeZero ? 1 : 0,
          searchPattern(run.request.filters),
          run.request.locale};
}

// The money members of the report's total rows, from whichever page they are on.
std::map<std::string, Json> totalRows(const ReportPage& page) {
  std::map<std::string, Json> totals;
  for (const ReportRow& row : page.totals)
    totals[row.id] = row.values;
  // Keyed by row id; if two total rows had the same id, the later one would replace the earlier.
  return totals;
}

// Lists further members of the row data that hold storage units but are not money columns of the
// definition, so that the pager converts them too. The columns are taken by value, which leaves
// the catalogue's definition unchanged.
std::vector<ReportColumn> withMoney(std::vector<ReportColumn> columns,
                                    std::initializer_list<const char*> extra) {
  for (const char* key : extra)
    columns.push_back({key, true});
  return columns;
}

StandardReport trialBalance(ReportRun& run) {
  const std::vector<ReportColumn> columns = withMoney(run.definition.columns, {"difference"});
  StandardReport report;
  report.page = page(run, "trial_balance", financialParams(run), columns);
  const Json total = totalRows(report.page)["total"];
  report.summary = {{"ledgerCount", total.value("ledgerCount", 0)},
                    {"debit", total.value("debit", "0.0000")},
                    {"credit", total.value("credit", "0.0000")},
                    {"difference", total.value("difference", "0.0000")}};
  // Comparing text is enough because the pager writes zero in one form, "0.0000"; a difference of
  // 5 storage units becomes "0.0005" and sets the warning. This relies on "difference" being
  // listed as money above, since it would otherwise stay an integer.
  if (report.summary["difference"] != "0.0000")
    report.warning =
        "The posted debit and credit balances do not match. Review the journal entries.";
  return report;
}

StandardReport profitAndLoss(ReportRun& run) {
  const std::vector<ReportColumn> columns =
      withMoney(run.definition.columns, {"revenue", "expenses"});
  StandardReport report;
  // The end date is the first of the two dates in this call.
  report.inventory = readInventoryReportContext(run.sql, run.range.to, run.range.from);
  const bool unadjusted = report.inventory->periodStatus == "pending" ||
                          report.inventory->periodStatus == "pending_cost";
  report.page = page(run, "profit_and_loss", financialParams(run), columns);
  for (ReportRow& row : report.page.rows) {
    // While the period's inventory cost is still pending, the result is not final and its row says
    // so. Only the row on the page is relabelled; the copy in totals keeps its label, and the
    // summary reads amounts alone.
    if (row.id == "net-profit" && unadjusted)
      row.values["label"] = "Unadjusted posted result";
  }
  const Json net = totalRows(report.page)["net-profit"];
  report.summary = {{"revenue", net.value("revenue", "0.0000")},
                    {"expenses", net.value("expenses", "0.0000")},
                    {"netProfit", net.value("amount", "0.0000")}};
  return report;
}

StandardReport balanceSheet(ReportRun& run) {
  StandardReport report;
  // A balance sheet stands at one date, so the same date serves as the end and the start of the
  // inventory period.
  report.inventory = readInventoryReportContext(run.sql, run.range.to, run.range.to);
  report.page = page(run, "balance_sheet", financialParams(run), run.definition.columns);
  // Each total row gives one summary figure under its own id, so the ids the statement chooses
  // become the summary's keys.
  for (const auto& [id, values] : totalRows(report.page))
    report.summary[id] = values.value("amount", "0.0000");
  return report;
}

Json optionalInteger(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}

// Open documents and notes of receivables ("receivable") or payables ("payable"), aged by due
// date at the report date.
StandardReport partyAging(ReportRun& run, const char* side) {
  StandardReport report;
  report.page = page(run, "party_aging",
                     {run.range.to, run.baseCurrency, side, run.request.filters.includeZero ? 1 : 0,
                      searchPattern(run.request.filters)},
                     standardReportColumns(run.definition, true, false));
  return report;
}

// Receivables (sign 1) or payables (sign -1) per party and currency; with aging, their open
// documents by age.
StandardReport partySummary(ReportRun& run, const char* role, int sign) {
  // The sign does two jobs: it is bound into the summary statement, and here it picks the side to
  // age. The role is used by the summary alone.
  if (run.request.filters.aging)
    return partyAging(run, sign > 0 ? "receivable" : "payable");
  StandardReport report;
  report.page = page(run, "party_summary",
                     {run.range.to, run.baseCurrency, role, sign,
                      run.request.filters.includeZero ? 1 : 0, searchPattern(run.request.filters)},
                     run.definition.columns);
  return report;
}

// The postings of a party or a money account; itemised, a party's document entries are followed
// by the documents' item lines.
StandardReport statement(ReportRun& run, const std::optional<int64_t>& party,
                         const std::optional<int64_t>& moneyAccount, const char* missing) {
  // Refused before any query for rows, with the message of the report that called. The callers
  // pass one selection and leave the other empty, which is bound as NULL.
  if (!party && !moneyAccount)
    throw ReportError(kReportSelectionRequired, missing);
  // Item lines belong to a party's documents, so showItems has no effect on a money account.
  const bool itemised = party && run.request.filters.showItems;
  StandardReport report;
  report.page =
      page(run, "account_statement",
           {run.range.from, run.range.to, run.baseCurrency, optionalInteger(party),
            optionalInteger(moneyAccount), itemised ? 1 : 0},
           itemised ? withMoney(standardReportColumns(run.definition, false, true), {"baseBalance"})
                    : run.definition.columns);
  return report;
}

// The lines of one account (a group: of its ledgers) with the opening and running balance.
StandardReport generalLedger(ReportRun& run) {
  const std::optional<int64_t>& account = run.request.filters.accountId;
  if (!account)
    throw ReportError(kReportSelectionRequired, "Select an account to view its ledger.");
  if (!run.sql.getFirstAsync("SELECT 1 FROM accounts WHERE id = ?1", {*account}))
    throw ReportError(kReportSelectionRequired, "Account not found");
  StandardReport report;
  report.page =
      page(run, "general_ledger", {run.range.from, run.range.to, run.baseCurrency, *account},
           run.definition.columns);
  return report;
}

StandardReport cashFlow(ReportRun& run) {
  const SqlParams params = {run.range.from, run.range.to, run.baseCurrency};
  checkStop(run.options);
  // One row from the check is enough to refuse the whole report, since a cash movement without a
  // class would be missing from or misplaced in the sections. It runs before the main statement
  // and takes the same three parameters.
  if (run.sql.getFirstAsync(reportStatement("cash_flow_check"), params))
    throw ReportError(kCashFlowUnclassifiedSource,
                      "This period contains a cash transaction whose operating, investing or "
                      "financing classification is not supported yet. Review its journal before "
                      "using a cash flow statement.");
  StandardReport report;
  report.page = page(run, "cash_flow", params, run.definition.columns);
  return report;
}

SqlParams stockParams(const ReportRun& run) {
  const ReportFilters& filters = run.request.filters;
  return {run.range.from,
          run.range.to,
          optionalInteger(filters.productId),
          optionalInteger(filters.locationId),
          optionalInteger(filters.categoryId),
          searchPattern(filters)};
}

// A stock figure as JSON: a whole number as an integer (so 0 prints as 0), else the number.
Json quantityJson(const Quantity& quantity) {
  const double number = quantity.toNumber();
  if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
    return static_cast<int64_t>(number);
  return number;
}

// The rows of one of the stock statements, with the stop handling of page().
std::vector<Json> stockStatementRows(ReportRun& run, const std::string& statementName,
                                     const SqlParams& params) {
  checkStop(run.options);
  try {
    return run.sql.getAllAsync(reportStatement(statementName), params);
  } catch (const ReportError&) {
    throw;
  } catch (const std::exception&) {
    checkStop(run.options);
    throw;
  }
}

Json stockRow(const std::string& id, const std::string& position, const Json& data) {
  return {{"id", id}, {"position", position}, {"data", data.dump()}};
}

ReportPage pageStockRows(ReportRun& run, std::vector<Json> rows) {
  checkStop(run.options);
  return pageReportRows(std::move(rows), run.request, run.definition.columns, run.options.complete);
}

StandardReport stockBalance(ReportRun& run) {
  struct Balance {
    Json first;  // a row of the place, for its names
    Quantity opening, incoming, outgoing;
  };
  std::map<std::string, Balance> places;  // by row id
  std::vector<std::string> order;
  for (const Json& row : stockStatementRows(run, "inventory_stock", stockParams(run))) {
    const std::string id = textMember(row, "id");
    auto [at, inserted] = places.try_emplace(id);
    if (inserted) {
      at->second.first = row;
      order.push_back(id);
    }
    const std::string part = textMember(row, "part");
    const Quantity total = groupedQuantity(row);
    if (part == "opening")
      at->second.opening += total;
    else if (part == "incoming")
      at->second.incoming += total;
    else
      at->second.outgoing -= total;
  }
  std::vector<Json> rows;
  for (const std::string& id : order) {
    const Balance& place = places.at(id);
    if (!run.request.filters.includeZero && place.opening.isZero() && place.incoming.isZero() &&
        place.outgoing.isZero())
      continue;
    const Json& first = place.first;
    rows.push_back(
        stockRow(id, textMember(first, "position"),
                 {{"label", first.at("product_name")},
                  {"productId", first.at("product_id")},
                  {"location", first.at("location_name")},
                  {"locationId", first.at("location_id")},
                  {"unit", first.at("unit")},
                  {"opening", quantityJson(place.opening)},
                  {"incoming", quantityJson(place.incoming)},
                  {"outgoing", quantityJson(place.outgoing)},
                  {"balance", quantityJson(place.opening + place.incoming - place.outgoing)}}));
  }
  StandardReport report;
  report.page = pageStockRows(run, std::move(rows));
  return report;
}

StandardReport stockLedger(ReportRun& run) {
  using Place = std::pair<Json, Json>;  // product id, location id (or null)
  const SqlParams params = stockParams(run);
  std::map<std::string, Json> openings;  // by row id: the opening row's data
  std::map<std::string, Quantity> openingTotals;
  std::map<Place, std::string> openingOf;
  std::vector<std::string> openingOrder;
  for (const Json& row : stockStatementRows(run, "inventory_ledger_openings", params)) {
    const std::string id = textMember(row, "id");
    if (openings.count(id) == 0) {
      openings[id] = row;
      openingOrder.push_back(id);
      openingOf[{row.at("product_id"), row.at("location_id")}] = id;
    }
    openingTotals[id] += groupedQuantity(row);
  }
  std::vector<Json> rows;
  for (const std::string& id : openingOrder) {
    const Json& row = openings.at(id);
    rows.push_back(stockRow(id, textMember(row, "position"),
                            {{"date", run.range.from},
                             {"label", row.at("product_name")},
                             {"location", row.at("location_name")},
                             {"reference", "Opening balance"},
                             {"unit", row.at("unit")},
                             {"balance", quantityJson(openingTotals.at(id))},
                             {"emphasis", "opening"}}));
  }
  // Movements come in ledger order per place; each balance runs on from the place's opening.
  std::map<Place, Quantity> running;
  for (const Json& row : stockStatementRows(run, "inventory_ledger", params)) {
    const Place place{row.at("product_id"), row.at("location_id")};
    auto [at, inserted] = running.try_emplace(place);
    if (inserted) {
      const auto opening = openingOf.find(place);
      if (opening != openingOf.end())
        at->second = openingTotals.at(opening->second);
    }
    const Quantity quantity = Quantity::fromNumber(row.at("quantity").get<double>());
    at->second += quantity;
    rows.push_back(stockRow(textMember(row, "id"), textMember(row, "position"),
                            {{"date", row.at("moved_on")},
                             {"label", row.at("product_name")},
                             {"location", row.at("location_name")},
                             {"reference", row.at("reference")},
                             {"unit", row.at("unit")},
                             {"incoming", quantity.sign() > 0 ? quantityJson(quantity) : Json(0)},
                             {"outgoing", quantity.sign() < 0 ? quantityJson(-quantity) : Json(0)},
                             {"balance", quantityJson(at->second)}}));
  }
  StandardReport report;
  report.page = pageStockRows(run, std::move(rows));
  return report;
}

// Days since the epoch of a checked business date.
int64_t dayNumberOf(const std::string& text) {
  const BusinessDate date = *parseBusinessDate(text);
  const std::chrono::year_month_day day{std::chrono::year(date.year),
                                        std::chrono::month(static_cast<unsigned>(date.month)),
                                        std::chrono::day(static_cast<unsigned>(date.day))};
  return std::chrono::sys_days(day).time_since_epoch().count();
}

using ReportReader = std::function<StandardReport(ReportRun&)>;

const std::map<std::string, ReportReader, std::less<>>& readers() {
  static const std::map<std::string, ReportReader, std::less<>> table = {
      {"cash-flow", cashFlow},
      {"general-ledger", generalLedger},
      {"inventory-stock", stockBalance},
      {"inventory-ledger", stockLedger},
      {"trial-balance", trialBalance},
      {"profit-and-loss", profitAndLoss},
      {"balance-sheet", balanceSheet},
      {"accounts-receivable",
       [](ReportRun& run) { return partySummary(run, "accounts_receivable", 1); }},
      {"accounts-payable",
       [](ReportRun& run) { return partySummary(run, "accounts_payable", -1); }},
      {"statement-of-account",
       [](ReportRun& run) {
         return statement(run, run.request.filters.partyId, std::nullopt,
                          "Select a party to view its statement.");
       }},
      {"treasury-statement",
       [](ReportRun& run) {
         return statement(run, std::nullopt, run.request.filters.moneyAccountId,
                          "Select a cash or bank account.");
       }},
  };
  return table;
}

bool readsStock(std::string_view key) {
  return key == "inventory-stock" || key == "inventory-ledger";
}

}  // namespace

StandardReport getStandardReport(SqlExecutor& sql, std::string_view key,
                                 const ReportRequest& request, const ReportOptions& options) {
  const ReportDefinition& definition = standardReportDefinition(key);
  const auto reader = readers().find(key);
  // Covers a key that has a definition but no reader.
  if (reader == readers().end())
    throw ReportError(kReportUnknown, "Unknown report: " + std::string(key));
  // The braces evaluate their members in order, so the date range is resolved before the currency
  // settings are read from the database.
  ReportRun run{sql,
                definition,
                request,
                options,
                resolveReportRange(definition, request.filters, options.today),
                getCurrencySettings(sql).baseCurrency};
  checkStop(options);
  if (readsStock(key))
    assertReportStockDates(sql);
  else
    assertReportJournalDates(sql);
  StandardReport report = reader->second(run);
  // Set here for all reports, because the readers leave both fields empty.
  report.key = definition.key;
  report.currency = run.baseCurrency;
  return report;
}

InventoryReportContext readInventoryReportContext(SqlExecutor& sql, const std::string& endDate,
                                                  const std::string& startDate) {
  const std::optional<Json> row =
      sql.getFirstAsync(reportStatement("inventory_context"), {startDate, endDate});
  const std::optional<std::string> method = row ? optionalTextMember(*row, "method") : std::nullopt;
  // A missing row and a row without a method fail alike. Past this point a method implies a row,
  // so the row can be dereferenced below.
  if (!method)
    throw ReportError(kInventoryPolicyUnavailable, "Inventory accounting policy is unavailable");
  return {*method, optionalTextMember(*row, "last_approved_close_on"),
          textMember(*row, "period_status")};
}

PartyBalance readPartyBalance(SqlExecutor& sql, int64_t partyId) {
  PartyBalance balance;
  balance.partyId = partyId;
  balance.baseCurrency = getCurrencySettings(sql).baseCurrency;
  const std::vector<Json> rows =
      sql.getAllAsync(reportStatement("party_balance"), {partyId, balance.baseCurrency});
  int64_t baseTotal = 0;
  for (const Json& row : rows) {
    const int64_t baseReceivable = integerMember(row, "base_receivable");
    const int64_t basePayable = integerMember(row, "base_payable");
    // Summed in storage units and converted once at the end, so nothing is rounded: 500000
    // receivable less 200000 payable gives 300000, "30.0000". Only base amounts are added up, as
    // the others are in different currencies. A party without rows gets "0.0000" and no
    // currencies.
    baseTotal += baseReceivable - basePayable;
    balance.currencies.push_back(
        {textMember(row, "currency"), storageUnitsToDecimal(integerMember(row, "receivable")),
         storageUnitsToDecimal(integerMember(row, "payable")),
         storageUnitsToDecimal(baseReceivable), storageUnitsToDecimal(basePayable)});
  }
  balance.baseTotal = storageUnitsToDecimal(baseTotal);
  return balance;
}

DashboardTotals getAccountingDashboardTotals(SqlExecutor& sql, const std::string& today) {
  ReportRequest request;
  // Keeps the first eight characters, year and month with their hyphens: "2026-03-17" becomes
  // "2026-03-01". This needs today in YYYY-MM-DD form.
  request.filters.from = today.substr(0, 8) + "01";
  request.filters.to = today;
  ReportOptions options;
  options.today = today;
  const StandardReport report = getStandardReport(sql, "profit-and-loss", request, options);
  // The profit and loss reader sets inventory on every report it returns, which is what allows the
  // dereference here.
  return {report.currency, report.summary.at("revenue").get<std::string>(),
          report.summary.at("expenses").get<std::string>(),
          report.summary.at("netProfit").get<std::string>(), *report.inventory};
}

std::vector<DaySales> getSalesByDay(SqlExecutor& sql, const std::string& from,
                                    const std::string& to) {
  ReportFilters filters;
  filters.from = from;
  filters.to = to;
  const ReportRange range =
      resolveReportRange(standardReportDefinition("profit-and-loss"), filters, to);
  if (dayNumberOf(range.to) - dayNumberOf(range.from) >= kSalesByDayLimit)
    failInvalidReportDates();
  assertReportJournalDates(sql);
  std::vector<DaySales> days;
  for (const Json& row :
       sql.getAllAsync(reportStatement("sales_by_day"),
                       {range.from, range.to, getCurrencySettings(sql).baseCurrency}))
    days.push_back({textMember(row, "day"), storageUnitsToDecimal(integerMember(row, "revenue"))});
  return days;
}

MoneyAccountBalances readMoneyAccountBalances(SqlExecutor& sql, const std::string& asOf) {
  ReportFilters filters;
  filters.to = asOf;
  const ReportRange range =
      resolveReportRange(standardReportDefinition("trial-balance"), filters, asOf);
  assertReportJournalDates(sql);
  MoneyAccountBalances balances;
  balances.asOf = range.to;
  balances.baseCurrency = getCurrencySettings(sql).baseCurrency;
  for (const Json& row : sql.getAllAsync(reportStatement("money_account_balances"),
                                         {range.to, balances.baseCurrency}))
    balances.accounts.push_back({integerMember(row, "id"), textMember(row, "name"),
                                 Json::parse(textMember(row, "names")), textMember(row, "kind"),
                                 textMember(row, "currency"),
                                 storageUnitsToDecimal(integerMember(row, "balance")),
                                 storageUnitsToDecimal(integerMember(row, "base_balance"))});
  return balances;
}

}  // namespace kestrova::app
