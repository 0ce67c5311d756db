#include "app/domain/reports/report_pager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/domain/reports/report_error.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr int64_t kMaxPageSize = 100;

// Members of data that are row attributes rather than columns.
Json takeMember(Json& data, const char* name) {
  const auto found = data.find(name);
  if (found == data.end())
    return Json();
  Json value = *found;
  data.erase(found);
  return value;
}

}  // namespace

std::string storageUnitsToDecimal(int64_t units) {
  // Negating as unsigned stays defined for the smallest int64_t, which has no positive
  // counterpart. The sign is written apart from the digits because the whole part may be 0: -5
  // gives "-0.0005".
  const uint64_t magnitude = units < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(units)
                                       : static_cast<uint64_t>(units);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%04llu", units < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000),
                static_cast<unsigned long long>(magnitude % 10000));
  return buffer;
}

ReportRow presentReportRow(std::string id, Json data, const std::vector<ReportColumn>& columns) {
  ReportRow row;
  row.id = std::move(id);
  const Json depth = takeMember(data, "depth");
  row.depth = depth.is_number_integer() ? depth.get<int64_t>() : 0;
  const Json emphasis = takeMember(data, "emphasis");
  if (emphasis.is_string())
    row.emphasis = emphasis.get<std::string>();
  const Json entry = takeMember(data, "journalEntryId");
  if (entry.is_number_integer())
    row.journalEntryId = entry.get<int64_t>();
  for (const ReportColumn& column : columns) {
    if (!column.money)
      continue;
    const auto value = data.find(column.key);
    // Only integers are converted, so null and text stay as read, and a column listed twice is not
    // converted again: after the first time the value is text.
    if (value != data.end() && value->is_number_integer())
      *value = storageUnitsToDecimal(value->get<int64_t>());
  }
  row.values = std::move(data);
  return row;
}

ReportPage readStandardReportPage(SqlExecutor& sql, const std::string& statement,
                                  const SqlParams& params, const ReportRequest& request,
                                  const std::vector<ReportColumn>& columns, bool complete) {
  if (request.pageSize < 1 || request.pageSize > kMaxPageSize)
    throw ReportError(kReportInvalidPage, "Page size must be from 1 to 100.");
  return pageReportRows(sql.getAllAsync(statement, params), request, columns, complete);
}

ReportPage pageReportRows(std::vector<Json> rows, const ReportRequest& request,
                          const std::vector<ReportColumn>& columns, bool complete) {
  if (request.pageSize < 1 || request.pageSize > kMaxPageSize)
    throw ReportError(kReportInvalidPage, "Page size must be from 1 to 100.");
  std::stable_sort(rows.begin(), rows.end(), [](const Json& left, const Json& right) {
    const std::string& leftPosition = left.at("position").get_ref<const std::string&>();
    const std::string& rightPosition = right.at("position").get_ref<const std::string&>();
    if (leftPosition != rightPosition)
      return leftPosition < rightPosition;
    return left.at("id").get_ref<const std::string&>() <
           right.at("id").get_ref<const std::string&>();
  });
  ReportPage page;
  page.matched = static_cast<int64_t>(rows.size());
  page.pageSize = complete ? std::max<int64_t>(page.matched, 1) : request.pageSize;
  const int64_t lastPage = std::max<int64_t>(1, (page.matched + page.pageSize - 1) / page.pageSize);
  page.page = complete ? 1 : std::clamp<int64_t>(request.page, 1, lastPage);
  const int64_t first = (page.page - 1) * page.pageSize;
  const int64_t end = std::min<int64_t>(page.matched, first + page.pageSize);
  for (int64_t index = 0; index < page.matched; ++index) {
    const Json& row = rows[static_cast<std::size_t>(index)];
    const bool shown = index >= first && index < end;
    const std::string data = textMember(row, "data");
    // Off the page only the total rows are read; the statement writes its objects compactly.
    if (!shown && data.find(R"("emphasis":"total")") == std::string::npos)
      continue;
    ReportRow presented = presentReportRow(textMember(row, "id"), Json::parse(data), columns);
    if (presented.emphasis == "total")
      page.totals.push_back(presented);
    if (shown)
      page.rows.push_back(std::move(presented));
  }
  return page;
}

}  // namespace kestrova::app
