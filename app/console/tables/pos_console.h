// What the point-of-sale console tables share: the cashier's context built from the console's
// device and business context, and the readers of the lists the operations take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/console/operation_table.h"
#include "app/domain/pos/pos_context.h"
#include "app/domain/pos/pos_sessions.h"

namespace kestrova::app {

// The device's installation and person under the call's business context; fails
// pos.workspace_changed when the console was given no installation.
PosContext posContextOf(const OperationCall& call);

// The ids under member of each record of the list argument name (absent: none); a record without
// a positive integer there fails console.invalid_argument.
std::vector<int64_t> recordIds(const Arguments& args, const std::string& name,
                               const std::string& member);

// [{moneyAccountSyncId, currency, amount}] of the list argument name.
std::vector<PosCashCount> cashCounts(const Arguments& args, const std::string& name);

}  // namespace kestrova::app
