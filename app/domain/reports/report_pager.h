// The shared pager of the reports: runs one report statement, which yields rows of
// (id, position, data) where data is a JSON object, orders them by position then id and cuts
// them into pages. Money columns of data, held in storage units, become exact decimal text.
#pragma once

#include <string>
#include <vector>

#include "app/domain/reports/report_catalogue.h"
#include "app/domain/reports/report_types.h"
#include "app/platform/database/sql_types.h"

namespace kestrova::app {

// "-12.3400" for -123400 storage units: the exact amount with four decimals.
std::string storageUnitsToDecimal(int64_t units);

// Page size 1 to 100 (other values are refused: failInvalidReportPage); the page number is
// clamped to 1 .. the last page. complete: every row in one page. The rows whose emphasis is
// "total" also go to totals, whichever page they are on.
ReportPage readStandardReportPage(SqlExecutor& sql, const std::string& statement,
                                  const SqlParams& params, const ReportRequest& request,
                                  const std::vector<ReportColumn>& columns, bool complete);

// The same paging over rows the caller has built: each {id, position, data} with data the
// row's JSON object as compact text, as a statement would give them.
ReportPage pageReportRows(std::vector<Json> rows, const ReportRequest& request,
                          const std::vector<ReportColumn>& columns, bool complete);

// The row as the pager presents it (money columns and listed money extras converted).
ReportRow presentReportRow(std::string id, Json data, const std::vector<ReportColumn>& columns);

}  // namespace kestrova::app
