// reports.<key>: every standard report (trial-balance, balance-sheet, ...), plus the accounting
// dashboard totals and a party's balances, read inside the console's transaction. Each report
// needs its own report permission and its module.
#include "app/console/tables/tables.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_output.h"
#include "app/domain/reports/standard_reports.h"

namespace kestrova::app {
namespace {

// Serves as the resource key and as the prefix of the report operation names, so the key
// "trial-balance" gives "reports.trial-balance". The dashboard operation spells out its full name
// instead, so a change here has to be repeated there.
constexpr const char* kKey = "reports";

std::vector<ArgumentDefinition> filterArguments() {
  return {field("from", FieldKind::Date),          field("to", FieldKind::Date),
          field("search", FieldKind::Text),        field("includeZero", FieldKind::Boolean),
          field("aging", FieldKind::Boolean),      field("showItems", FieldKind::Boolean),
          field("partyId", FieldKind::Integer),    field("moneyAccountId", FieldKind::Integer),
          field("productId", FieldKind::Integer),  field("locationId", FieldKind::Integer),
          field("categoryId", FieldKind::Integer), field("accountId", FieldKind::Integer),
          field("page", FieldKind::Integer),       field("pageSize", FieldKind::Integer),
          field("locale", FieldKind::Text)};
}

ReportRequest readRequest(const Arguments& args) {
  ReportRequest request;
  ReportFilters& filters = request.filters;
  filters.from = args.optionalText("from");
  filters.to = args.optionalText("to");
  filters.search = args.optionalText("search");
  filters.includeZero = args.boolean("includeZero", false);
  filters.aging = args.boolean("aging", false);
  filters.showItems = args.boolean("showItems", false);
  filters.partyId = args.optionalInteger("partyId");
  filters.moneyAccountId = args.optionalInteger("moneyAccountId");
  filters.productId = args.optionalInteger("productId");
  filters.locationId = args.optionalInteger("locationId");
  filters.categoryId = args.optionalInteger("categoryId");
  filters.accountId = args.optionalInteger("accountId");
  request.page = args.optionalInteger("page").value_or(1);
  request.pageSize = args.optionalInteger("pageSize").value_or(kDefaultReportPageSize);
  request.locale = args.optionalText("locale").value_or("en");
  return request;
}

// Takes the time from the call's clock service rather than the system clock, so reports and
// dashboard share one source for the current business date.
std::string today(const OperationCall& call) {
  return businessDateOfMillis(call.services.clock->nowMillis());
}

// The handler captures a copy of the key, not the definition reference, so it does not depend on
// that reference staying valid after registration.
OperationDefinition reportOperation(const ReportDefinition& definition) {
  const std::string key = definition.key;
  return operation<ReportRequest>(
      std::string(kKey) + "." + key, definition.permission, OperationKind::Read, filterArguments(),
      readRequest, [key](const OperationCall& call, const ReportRequest& request) {
        // The definition is looked up again on each call, and access for the calling business is
        // asserted before any report data is read.
        const ReportDefinition& report = standardReportDefinition(key);
        assertReportAccess(report, call.business);
        ReportOptions options;
        options.today = today(call);
        // Columns follow the aging and showItems flags, so they must come from the same request
        // that produced the rows.
        return standardReportJson(
            getStandardReport(call.transaction, key, request, options),
            standardReportColumns(report, request.filters.aging, request.filters.showItems));
      });
}

// With no approved close, lastApprovedCloseOn is still present but holds JSON null, so readers can
// rely on the key.
Json inventoryJson(const InventoryReportContext& context) {
  return {{"method", context.method},
          {"periodStatus", context.periodStatus},
          {"lastApprovedCloseOn",
           context.lastApprovedCloseOn ? Json(*context.lastApprovedCloseOn) : Json()}};
}

}  // namespace

ModuleTable reportsTable() {
  ModuleTable table;
  table.resource.key = kKey;
  table.resource.module = "reports";
  for (const ArgumentDefinition& filter : filterArguments())
    table.resource.fields.push_back(readOnly(filter));
  for (const ReportDefinition& definition : standardReportCatalogue())
    table.operations.push_back(reportOperation(definition));
  table.operations.push_back(operation<int>(
      "reports.dashboard", "accounting.dashboard.view", OperationKind::Read, {},
      [](const Arguments&) { return 0; },
      [](const OperationCall& call, const int&) {
        const DashboardTotals totals = getAccountingDashboardTotals(call.transaction, today(call));
        return Json{{"currency", totals.currency},
                    {"revenue", totals.revenue},
                    {"expenses", totals.expenses},
                    {"netProfit", totals.netProfit},
                    {"inventory", inventoryJson(totals.inventory)}};
      }));
  // The revenue of each day of a range (the dashboard's chart): one call for what the profit and
  // loss of each single day gives.
  table.operations.push_back(operation<std::pair<std::optional<std::string>, std::string>>(
      "reports.sales-by-day", "reports.profit_and_loss.view", OperationKind::Read,
      {field("from", FieldKind::Date), field("to", FieldKind::Date)},
      [](const Arguments& args) {
        return std::pair(args.optionalText("from"), args.optionalText("to").value_or(""));
      },
      [](const OperationCall& call,
         const std::pair<std::optional<std::string>, std::string>& range) {
        assertReportAccess(standardReportDefinition("profit-and-loss"), call.business);
        const std::string to = range.second.empty() ? today(call) : range.second;
        const std::string from = range.first.value_or(to);
        Json days = Json::array();
        for (const DaySales& day : getSalesByDay(call.transaction, from, to))
          days.push_back({{"date", day.day}, {"revenue", day.revenue}});
        return Json{{"currency", getCurrencySettings(call.transaction).baseCurrency},
                    {"days", days}};
      }));
  // Each money account's balance in its own currency (the dashboard's cash and bank tiles).
  table.operations.push_back(operation<std::optional<std::string>>(
      "reports.money-account-balances", "reports.treasury_statement.view", OperationKind::Read,
      {field("to", FieldKind::Date)}, [](const Arguments& args) { return args.optionalText("to"); },
      [](const OperationCall& call, const std::optional<std::string>& asOf) {
        assertReportAccess(standardReportDefinition("treasury-statement"), call.business);
        const MoneyAccountBalances balances =
            readMoneyAccountBalances(call.transaction, asOf.value_or(today(call)));
        Json accounts = Json::array();
        for (const MoneyAccountBalance& account : balances.accounts)
          accounts.push_back({{"id", account.id},
                              {"name", account.name},
                              {"names", account.names},
                              {"kind", account.kind},
                              {"currency", account.currency},
                              {"balance", account.balance},
                              {"baseBalance", account.baseBalance}});
        return Json{{"asOf", balances.asOf},
                    {"baseCurrency", balances.baseCurrency},
                    {"accounts", accounts}};
      }));
  return table;
}

}  // namespace kestrova::app
