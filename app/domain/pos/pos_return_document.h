// A completed return's receipt as the print document the printers print: kind "refund", the
// return's reference, the sold receipt's reference, the returned lines with their nets and one
// refund tender per original tender, frozen from the return receipt snapshot. Pure and
// thread-safe.
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::app {

// receipt: what readPosReturnReceipt answers; receiptSyncId: the return receipt's identity.
Json posReturnPrintDocument(const Json& receipt, const std::string& receiptSyncId,
                            const std::string& locale, const std::string& timeZone);

}  // namespace kestrova::app
