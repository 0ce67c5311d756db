// A completed sale's receipt as the print document the printers print and reprint: the register's
// name and receipt texts, the reference, the customer, the lines with their discounts and nets,
// the total and the tenders with their change, and the rates a foreign sale and each tender in
// another currency were converted at, frozen from the receipt snapshot the sale wrote.
// Pure and thread-safe.
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::app {

// receipt: what readPosReceipt answers (the snapshot merged with the sale's result);
// receiptSyncId: the receipt's identity, which the printed original is kept under.
Json posSalePrintDocument(const Json& receipt, const std::string& receiptSyncId,
                          const std::string& locale, const std::string& timeZone);

}  // namespace kestrova::app
