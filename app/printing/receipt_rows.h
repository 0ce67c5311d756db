// Print documents projected into rows, in the order a receipt prints them.
//
// Sale, refund and draft receipts: the register's name with the logo, the header, the kind, the
// reference (and the sold receipt's for refunds), the date, the customer, the item table, the
// totals, the tenders, the note and the footer. Rows without anything to print are dropped.
// Amounts are formatted here (print_format.h); the layout only places text. Throws
// PrintingError("printing.invalid_document") on values that cannot be printed.
#pragma once

#include <string_view>
#include <vector>

#include "app/printing/print_document.h"
#include "app/printing/receipt_row.h"

namespace kestrova::app {

std::vector<ReceiptRow> posReceiptRows(const PosPrintDocument& document);
// The test receipt of a register: both scripts and the digits, no money.
std::vector<ReceiptRow> testReceiptRows(const PosPrintDocument& document);
// The host's connection test page: a title, the time given and "TEST OK".
std::vector<ReceiptRow> connectionTestRows(std::string_view isoTime, std::string_view locale);

// Rows of any print document: "test" documents take the test receipt, the others the receipt.
std::vector<ReceiptRow> printDocumentRows(const PosPrintDocument& document);

}  // namespace kestrova::app
