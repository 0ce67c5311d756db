// A report written out for people and programs: JSON (every member), CSV (every column) and an
// aligned text table for a terminal. Money is exact decimal text in JSON and CSV; the text table
// shows it at the currency's precision. Pure functions, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_types.h"
#include "base/json.h"

namespace kestrova::app {

// {key, currency, page, pageSize, matched, columns, rows: [{id, depth, emphasis?,
// journalEntryId?, values}], summary, warning?, inventory?}.
Json standardReportJson(const StandardReport& report, const std::vector<ReportColumn>& columns);

// A header line of the column keys, then one line per row (RFC 4180 quoting).
std::string standardReportCsv(const StandardReport& report,
                              const std::vector<ReportColumn>& columns);

// The title, the rows as an aligned table (labels indented by depth, amounts right-aligned at
// the currency's precision, right-to-left text isolated so that a terminal that orders
// bidirectional text shows it right without moving the columns), then the summary and warning.
std::string standardReportText(const StandardReport& report, const ReportDefinition& definition,
                               const std::vector<ReportColumn>& columns);

// Exact decimal text cut to `decimals` when only zeros are cut ("12.5000" at 2 → "12.50").
std::string decimalAtPrecision(const std::string& exact, int decimals);

}  // namespace kestrova::app
