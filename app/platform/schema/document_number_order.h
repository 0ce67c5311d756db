// Finding the largest number of a document series without reading every number.
//
// A series is <PREFIX>-<digits>; the largest integer wins whatever its padding ("INV-12" is
// larger than "INV-000009"). Its numeric order is the order of (count of significant digits,
// significant digits), which a partial expression index per document table keeps. A query finds
// the largest number through the index only when its condition and order are written exactly as
// the index's (SQLite matches them by their text), so both come from the functions below.
//
// Table, column and prefix are our own descriptors' constants, never outside input: they are
// written into the SQL text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct DocumentNumberSeries {
  std::string_view table;
  std::string_view column;
  std::string_view prefix;  // without the hyphen
};

// The series of the document tables, one per table.
const std::vector<DocumentNumberSeries>& documentNumberSeries();

// "<column> GLOB '<PREFIX>-[0-9]*' AND ..." : the number belongs to the series.
std::string numberSeriesCondition(std::string_view column, std::string_view prefix);

// The significant digits of a number of the series (empty for an all-zero number).
std::string numberSignificantDigits(std::string_view column, std::string_view prefix);

// "length(<digits>) DESC, <digits> DESC": largest first.
std::string numberDescendingOrder(std::string_view column, std::string_view prefix);

// The series' value index of a document table. Queries name it (INDEXED BY): without statistics
// SQLite prefers the plain number index for the GLOB range and then sorts every number.
std::string numberValueIndex(std::string_view table);

// CREATE INDEX IF NOT EXISTS statements of every series.
std::string documentNumberIndexesSql();

}  // namespace kestrova::app
