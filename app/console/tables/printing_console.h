// What the printing operations share with the point of sale's: a register's printing scope and
// the automatic receipt print after a sale.
#pragma once

#include <string>

#include "app/console/operation_table.h"
#include "base/json.h"

namespace kestrova::app {

// The printing scope of a register of this workspace: what the host files its printer set-up and
// print attempts under.
std::string printingScope(const OperationCall& call, const std::string& registerId);

// After the sale's transaction has committed: when the register's printer prints automatically,
// the receipt's original (and its copies) go to it. Printing never fails the sale: the answer
// gains "printing" with the attempts' statuses, or with the error code that stopped them.
void printSaleAfterCommit(const OperationCall& call, const std::string& registerId, Json document);

// A receipt printed at the cashier's request: the original when it was never sent, else a
// reprint marked as a copy. The answer is the attempt as recorded.
void printReceiptAfterCommit(const OperationCall& call, const std::string& registerId,
                             Json document);

}  // namespace kestrova::app
