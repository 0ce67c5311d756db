/*
 * Renders a finished report as JSON, CSV or aligned plain text. The caller passes the columns
 * separately, and in CSV and text they decide which row values appear and in what order. JSON and
 * CSV carry the values as they are, while the text form trims money to the currency's decimals,
 * indents by depth and pads cells. Padding is counted in visible code points rather than bytes, so
 * the helpers that decode UTF-8 and skip zero-width marks must agree with the isolates added
 * around right-to-left text.
 */
#include "app/domain/reports/report_output.h"

#include <algorithm>
#include <sstream>

#include "app/domain/money/currency.h"

namespace kestrova::app {
namespace {

// Strings are taken out directly because dump() would wrap them in JSON quotes. Null becomes an
// empty cell.
std::string cellText(const Json& value) {
  if (value.is_null())
    return "";
  if (value.is_string())
    return value.get<std::string>();
  return value.dump();
}

// A field is quoted when it holds a comma, a quote or a line break, and inner quotes are doubled:
// a "b", c becomes "a ""b"", c".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Decodes the code points of UTF-8 text (malformed bytes count as one point each).
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t index = 0; index < text.size();) {
    const auto byte = static_cast<unsigned char>(text[index]);
    // The high bits of the first byte give the sequence length; a byte matching no pattern is
    // taken alone.
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xE  ? 3
                 : (byte >> 3) == 0x1E ? 4
                                       : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the loop below
    // from reading past the end.
    if (index + static_cast<std::size_t>(length) > text.size())
      length = 1;
    // The mask drops the length bits of the first byte, then each following byte adds six bits.
    // For C3 A9 the length is 2, C3 & 1F gives 3, and (3 << 6) | 29 gives E9.
    char32_t point = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (int next = 1; next < length; ++next)
      point = (point << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
    points.push_back(point);
    index += static_cast<std::size_t>(length);
  }
  return points;
}

bool isRightToLeft(char32_t point) {
  return (point >= 0x0590 && point <= 0x08FF) || (point >= 0xFB1D && point <= 0xFDFF) ||
         (point >= 0xFE70 && point <= 0xFEFF);
}

// Marks that take no column of their own: Arabic and general combining marks, isolates.
bool isZeroWidth(char32_t point) {
  return (point >= 0x0300 && point <= 0x036F) || (point >= 0x064B && point <= 0x065F) ||
         point == 0x0670 || (point >= 0x06D6 && point <= 0x06ED) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0x200F || point == 0x200E;
}

// Each point that is not zero-width counts as one column, including characters a terminal may draw
// wider.
std::size_t displayWidth(const std::string& text) {
  const std::vector<char32_t> points = codePoints(text);
  return static_cast<std::size_t>(std::count_if(
      points.begin(), points.end(), [](char32_t point) { return !isZeroWidth(point); }));
}

// Right-to-left text inside a right-to-left isolate (U+2067 … U+2069), so that it reads right
// within its cell and leaves the neighbouring cells where they are.
std::string isolated(const std::string& text) {
  // The two isolate characters count as zero-width in displayWidth(), so wrapping a cell does not
  // shift the columns after it.
  const std::vector<char32_t> points = codePoints(text);
  if (std::none_of(points.begin(), points.end(), isRightToLeft))
    return text;
  return "\u2067" + text + "\u2069";
}

std::string padded(const std::string& text, std::size_t width, bool right) {
  const std::size_t used = displayWidth(text);
  // The comparison guards the unsigned subtraction; text wider than the column is returned whole,
  // not cut.
  const std::string fill(width > used ? width - used : 0, ' ');
  return right ? fill + text : text + fill;
}

// A currency whose precision cannot be determined falls back to 4 decimals, so one such row does
// not stop the whole report from rendering.
int precisionOf(const std::string& currency) {
  try {
    return postingPrecision(currency);
  } catch (const std::exception&) {
    return 4;
  }
}

}  // namespace

std::string decimalAtPrecision(const std::string& exact, int decimals) {
  const std::size_t point = exact.find('.');
  if (point == std::string::npos)
    return exact;
  std::size_t keep = point + 1 + static_cast<std::size_t>(std::max(decimals, 0));
  if (keep >= exact.size())
    return exact;
  if (exact.find_first_not_of('0', keep) != std::string::npos)
    return exact;  // more decimals than the currency has: shown whole rather than rounded
  // With no decimals the point goes too, so 12.000 becomes 12 rather than "12.".
  if (decimals <= 0)
    keep = point;
  return exact.substr(0, keep);
}

Json standardReportJson(const StandardReport& report, const std::vector<ReportColumn>& columns) {
  Json columnList = Json::array();
  for (const ReportColumn& column : columns)
    columnList.push_back({{"key", column.key}, {"money", column.money}});
  Json rows = Json::array();
  for (const ReportRow& row : report.page.rows) {
    // All values of the row are written, including those without a listed column. Emphasis and
    // journalEntryId are left out when unset instead of being written as null.
    Json item = {{"id", row.id}, {"depth", row.depth}, {"values", row.values}};
    if (row.emphasis)
      item["emphasis"] = *row.emphasis;
    if (row.journalEntryId)
      item["journalEntryId"] = *row.journalEntryId;
    rows.push_back(std::move(item));
  }
  Json json = {{"key", report.key},
               {"currency", report.currency},
               {"page", report.page.page},
               {"pageSize", report.page.pageSize},
               {"matched", report.page.matched},
               {"columns", columnList},
               {"rows", rows},
               {"summary", report.summary}};
  if (report.warning)
    json["warning"] = *report.warning;
  if (report.inventory) {
    // The inventory block is omitted when absent, but inside it lastApprovedCloseOn is always
    // present and is null when no close date is set.
    json["inventory"] = {{"method", report.inventory->method},
                         {"periodStatus", report.inventory->periodStatus},
                         {"lastApprovedCloseOn", report.inventory->lastApprovedCloseOn
                                                     ? Json(*report.inventory->lastApprovedCloseOn)
                                                     : Json()}};
  }
  return json;
}

std::string standardReportCsv(const StandardReport& report,
                              const std::vector<ReportColumn>& columns) {
  std::ostringstream out;
  for (std::size_t index = 0; index < columns.size(); ++index)
    out << (index ? "," : "") << csvField(columns[index].key);
  out << "\r\n";
  for (const ReportRow& row : report.page.rows) {
    // A value missing from the row gives an empty field, so each line keeps as many fields as the
    // header.
    for (std::size_t index = 0; index < columns.size(); ++index)
      out << (index ? "," : "") << csvField(cellText(row.values.value(columns[index].key, Json())));
    out << "\r\n";
  }
  return out.str();
}

std::string standardReportText(const StandardReport& report, const ReportDefinition& definition,
                               const std::vector<ReportColumn>& columns) {
  // The header and all rows are collected first, since a column's width is known only after its
  // last cell has been formatted.
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> header;
  for (const ReportColumn& column : columns)
    header.push_back(column.key);
  table.push_back(header);
  for (const ReportRow& row : report.page.rows) {
    // A row with its own currency has its money trimmed to that currency's decimals; other rows
    // use the report's currency.
    const std::string currency = row.values.value("currency", report.currency);
    std::vector<std::string> cells;
    for (std::size_t index = 0; index < columns.size(); ++index) {
      const ReportColumn& column = columns[index];
      std::string text = cellText(row.values.value(column.key, Json()));
      if (column.money && !text.empty())
        text = decimalAtPrecision(text, precisionOf(currency));
      // Depth indents the first column by two spaces a level, so depth 2 gives four. A negative
      // depth is raised to 0 before the cast, which would otherwise make it huge. The indent stays
      // outside the isolate and counts towards the column width.
      if (index == 0)
        text = std::string(static_cast<std::size_t>(std::max<int64_t>(row.depth, 0)) * 2, ' ') +
               isolated(text);
      else
        text = isolated(text);
      cells.push_back(text);
    }
    table.push_back(cells);
  }
  std::vector<std::size_t> widths(columns.size(), 0);
  for (const auto& cells : table) {
    for (std::size_t index = 0; index < cells.size(); ++index)
      widths[index] = std::max(widths[index], displayWidth(cells[index]));
  }
  std::ostringstream out;
  out << definition.title << " (" << report.currency << ")\n";
  for (std::size_t line = 0; line < table.size(); ++line) {
    std::string text;
    for (std::size_t index = 0; index < columns.size(); ++index) {
      if (index)
        text += "  ";
      text += padded(table[line][index], widths[index], columns[index].money);
    }
    // Removes the padding after the last cell. For a line of spaces alone, npos + 1 wraps to 0 and
    // the whole line is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << "\n";
    if (line == 0) {
      // The rule under the header spans the columns and the two-space gaps between them: widths 5,
      // 10 and 8 give 23 + 4 = 27 dashes. The empty check keeps size() - 1 from wrapping.
      std::size_t total = 0;
      for (std::size_t width : widths)
        total += width;
      out << std::string(total + 2 * (widths.empty() ? 0 : widths.size() - 1), '-') << "\n";
    }
  }
  if (report.page.rows.empty())
    out << "No entries for these filters.\n";
  // Printed when more rows matched than this page holds, for example 50 of 120, so that a partial
  // listing is not taken for the whole report.
  if (report.page.matched > static_cast<int64_t>(report.page.rows.size()))
    out << "Page " << report.page.page << ": " << report.page.rows.size() << " of "
        << report.page.matched << " rows\n";
  if (report.warning)
    out << *report.warning << "\n";
  if (report.inventory)
    out << "Inventory: " << report.inventory->method << ", " << report.inventory->periodStatus
        << "\n";
  return out.str();
}

}  // namespace kestrova::app
