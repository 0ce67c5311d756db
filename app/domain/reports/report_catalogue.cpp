#include "app/domain/reports/report_catalogue.h"

#include <algorithm>

#include "app/domain/reports/report_error.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/access/resource_manifest.h"

namespace kestrova::app {
namespace {

// Quantities such as opening or incoming are text columns too, so the plain-text rendering neither
// trims their decimals to a currency nor right-aligns them.
ReportColumn text(std::string key) {
  return {std::move(key), false};
}
ReportColumn money(std::string key) {
  return {std::move(key), true};
}

std::vector<ReportColumn> labelAmount() {
  return {text("label"), money("amount")};
}

std::vector<ReportColumn> partySummary() {
  return {text("label"), text("currency"), money("amount"), money("baseAmount")};
}

std::vector<ReportColumn> statement() {
  return {text("date"),    text("reference"), text("currency"),    money("debit"),
          money("credit"), money("balance"),  money("baseBalance")};
}

// Adding a report here also needs a manifest entry under the same key; without one the logic_error
// stops the whole catalogue from being built, not just that report.
ReportDefinition report(std::string key, std::string title, std::string labelField,
                        std::vector<ReportColumn> columns, std::vector<std::string> filters,
                        bool asOf) {
  // The lookup has to come before key is moved from below.
  const ReportPermission* access = findReport(key);
  if (access == nullptr)
    throw std::logic_error("Report without a permission: " + key);
  // The values follow the declaration order of ReportDefinition. Several neighbours are strings,
  // so swapping two of them would still compile.
  return {std::move(key),
          std::string(access->module),
          std::string(access->permission),
          std::move(title),
          std::move(labelField),
          std::move(columns),
          std::move(filters),
          asOf};
}

std::vector<ReportDefinition> buildCatalogue() {
  return {
      report("cash-flow", "Cash Flow", "activity", labelAmount(), {"from", "to"}, false),
      report("trial-balance", "Trial Balance", "account",
             {text("label"), money("debit"), money("credit")}, {"to", "search", "includeZero"},
             true),
      report("profit-and-loss", "Profit and Loss", "account", labelAmount(),
             {"from", "to", "includeZero"}, false),
      report("balance-sheet", "Balance Sheet", "account", labelAmount(), {"to", "includeZero"},
             true),
      report("accounts-receivable", "Accounts Receivable Summary", "partyId", partySummary(),
             {"to", "aging", "search", "includeZero"}, true),
      report("accounts-payable", "Accounts Payable Summary", "partyId", partySummary(),
             {"to", "aging", "search", "includeZero"}, true),
      report("statement-of-account", "Statement of Account", "account", statement(),
             {"from", "to", "partyId", "showItems"}, false),
      report("treasury-statement", "Cash and Bank Statement", "account", statement(),
             {"from", "to", "moneyAccountId"}, false),
      report("general-ledger", "General Ledger", "account",
             {text("date"), text("reference"), text("description"), money("debit"), money("credit"),
              money("balance")},
             {"from", "to", "accountId"}, false),
      report("inventory-stock", "Stock Balance", "productId",
             {text("label"), text("location"), text("unit"), text("opening"), text("incoming"),
              text("outgoing"), text("balance")},
             {"from", "to", "productId", "locationId", "categoryId", "search", "includeZero"},
             false),
      report("inventory-ledger", "Stock Ledger", "productId",
             {text("date"), text("label"), text("location"), text("reference"), text("unit"),
              text("incoming"), text("outgoing"), text("balance")},
             {"from", "to", "productId", "locationId", "categoryId", "search"}, false),
  };
}

}  // namespace

// Shared by the range checks for two cases, a date that does not parse and a start after the end,
// so both reach the user with the same code and text.
void failInvalidReportDates() {
  throw ReportError(kReportInvalidDates, "Enter a valid date range.");
}

const std::vector<ReportDefinition>& standardReportCatalogue() {
  // Built on the first call, with initialisation that is safe across threads. The vector is
  // constant and lives until the program ends, so references into it can be kept. If building
  // throws, the next call tries again.
  static const std::vector<ReportDefinition> catalogue = buildCatalogue();
  return catalogue;
}

const ReportDefinition& standardReportDefinition(std::string_view key) {
  const auto& catalogue = standardReportCatalogue();
  const auto found =
      std::find_if(catalogue.begin(), catalogue.end(),
                   [&](const ReportDefinition& report) { return report.key == key; });
  if (found == catalogue.end())
    throw ReportError(kReportUnknown, "Unknown report: " + std::string(key));
  return *found;
}

// An option that does not apply to the report is ignored: aging on a trial balance returns its
// stored columns. The two special cases name different reports, so their order does not matter.
std::vector<ReportColumn> standardReportColumns(const ReportDefinition& report, bool aging,
                                                bool itemized) {
  if (aging && (report.key == "accounts-receivable" || report.key == "accounts-payable"))
    return {text("label"),    text("reference"),   text("dueDate"),    text("ageBucket"),
            text("currency"), money("openCharge"), money("noteCredit")};
  if (itemized && report.key == "statement-of-account")
    return {text("date"),       money("debit"),    money("credit"),  text("reference"),
            text("itemCode"),   money("balance"),  text("quantity"), text("itemUnit"),
            money("unitPrice"), money("lineTotal")};
  return report.columns;
}

void assertReportAccess(const ReportDefinition& report, const BusinessContext& context) {
  // The module is checked before the report's own permission. When the module is closed, the error
  // names the module's permission if it has one, and otherwise the report's.
  if (!canUseBusinessModule(context, report.module)) {
    // The app:: prefix is needed because the local variable hides the function of the same name,
    // even within its own initialiser.
    const std::optional<std::string_view> modulePermission = app::modulePermission(report.module);
    throw BusinessPermissionError(modulePermission ? *modulePermission : report.permission);
  }
  assertBusinessPermission(report.permission, context);
}

}  // namespace kestrova::app
