/*
 * Generates the SQL text that selects, orders and indexes document numbers by numeric value. The
 * index statements and the query fragments share the same helpers, which keeps their expressions
 * textually equal. Changing a helper changes the index definition too, and CREATE INDEX IF NOT
 * EXISTS leaves an index that already has the name as it was.
 */
#include "app/platform/schema/document_number_order.h"

namespace kestrova::app {

const std::vector<DocumentNumberSeries>& documentNumberSeries() {
  static const std::vector<DocumentNumberSeries> series = {
      {"invoices", "invoice_number", "INV"},
      {"bills", "bill_number", "BILL"},
      {"credit_notes", "credit_note_number", "CN"},
      {"debit_notes", "debit_note_number", "DN"},
      {"delivery_notes", "delivery_note_number", "DN"},
  };
  return series;
}

std::string numberSeriesCondition(std::string_view column, std::string_view prefix) {
  const std::string name(column);
  // substr counts from 1, so size + 2 skips the prefix and hyphen: INV gives 5, the first digit.
  // The second test rejects INV-12a.
  return name + " GLOB '" + std::string(prefix) + "-[0-9]*' AND substr(" + name + ", " +
         std::to_string(prefix.size() + 2) + ") NOT GLOB '*[^0-9]*'";
}

std::string numberSignificantDigits(std::string_view column, std::string_view prefix) {
  return "ltrim(substr(" + std::string(column) + ", " + std::to_string(prefix.size() + 2) +
         "), '0')";
}

std::string numberDescendingOrder(std::string_view column, std::string_view prefix) {
  const std::string digits = numberSignificantDigits(column, prefix);
  // Length goes first because, as text, 9 sorts above 12.
  return "length(" + digits + ") DESC, " + digits + " DESC";
}

std::string numberValueIndex(std::string_view table) {
  return "idx_" + std::string(table) + "_number_value";
}

std::string documentNumberIndexesSql() {
  std::string sql;
  for (const DocumentNumberSeries& series : documentNumberSeries()) {
    const std::string digits = numberSignificantDigits(series.column, series.prefix);
    sql += "CREATE INDEX IF NOT EXISTS " + numberValueIndex(series.table) + " ON " +
           std::string(series.table) + " (length(" + digits + "), " + digits + ") WHERE " +
           numberSeriesCondition(series.column, series.prefix) + ";\n";
  }
  return sql;
}

}  // namespace kestrova::app
