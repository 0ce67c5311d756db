// An invoice (or bill, credit or debit note) printed on a receipt roll: the business's heading,
// the document's title and status, its details, the party, the item table, the totals and the
// notes, from the print data the documents module gives (documentPrintData).
//
// Amounts in the print data are decimal texts at the currency's precision; they print with the
// receipt's grouping. Throws PrintingError("printing.invalid_document") on print data that is not
// of that shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/receipt_row.h"
#include "base/json.h"

namespace kestrova::app {

struct InvoiceBranding {
  std::string businessName;
  std::string address;
  std::string phone;
  std::optional<std::string> logoDataUri;
};

std::vector<ReceiptRow> invoiceRows(const Json& printData, const InvoiceBranding& branding,
                                    std::string_view locale);

// A decimal text ("1234.5", "-0.25") as storage units (1.00 = 10000), at most four decimals.
std::optional<int64_t> storageUnitsOfDecimal(std::string_view text);

}  // namespace kestrova::app
