// Returns against an original document: a credit note's lines may name invoice items
// (sourceInvoiceItemId), a debit note's lines bill lines by position (sourceBillLineOrdinal,
// counted from 0 in id order). Reads only; runs in the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/domain/documents/document_input.h"
#include "app/domain/documents/document_kind.h"
#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct ReturnableLine {
  int64_t itemId = 0;
  int64_t ordinal = 0;  // position on the original, from 0 in id order
  int64_t productId = 0;
  double quantity = 0;   // sold
  double returned = 0;   // on other submitted, active returns
  double remaining = 0;  // quantity − returned, at 15 significant digits
};

// The original's lines with a product and a positive quantity (on bills only merchandise or
// unclassified lines) and what is left to return of each.
std::vector<ReturnableLine> availableReturnLines(SqlExecutor& sql, DocumentKind originalKind,
                                                 int64_t originalId);

// Line references are all or nothing; each names an existing position once, has the original's
// product, unit and unit price and 0 < quantity ≤ what remains (returnQuantity otherwise).
void assertReturnQuantities(SqlExecutor& sql, const DocumentDescriptor& returnKind,
                            const DocumentInput& input, int64_t originalId);

}  // namespace kestrova::app
