// The standard report catalogue: each report's key, module, permission, title, columns and
// filters, and the access check. Pure data, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/access/business_context.h"

namespace kestrova::app {

struct ReportColumn {
  std::string key;     // "label", "debit", "balance", ...
  bool money = false;  // stored in storage units, shown as decimal text
};

struct ReportDefinition {
  std::string key;         // "trial-balance"
  std::string module;      // "accounting"
  std::string permission;  // "reports.trial_balance.view"
  std::string title;       // "Trial Balance"
  // What the label column holds: "account", "partyId", "productId" or "activity".
  std::string labelField;
  std::vector<ReportColumn> columns;
  std::vector<std::string> filters;  // "from", "to", "aging", "partyId", ...
  bool asOf = false;                 // as-of report: from is set to to
};

// The standard reports (and the general ledger), in catalogue order.
const std::vector<ReportDefinition>& standardReportCatalogue();

// The report of that key; fails ReportError report_unknown ("Unknown report: <key>").
const ReportDefinition& standardReportDefinition(std::string_view key);

// The columns of a report as shown for the given options (aging party reports and the
// itemised statement of account have their own).
std::vector<ReportColumn> standardReportColumns(const ReportDefinition& report, bool aging,
                                                bool itemized);

// Fails BusinessPermissionError unless the context opens the report's module and grants its
// permission.
void assertReportAccess(const ReportDefinition& report, const BusinessContext& context);

}  // namespace kestrova::app
