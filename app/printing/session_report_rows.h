// A register session's report printed on its receipt roll: the register, the cashier, when the
// session opened and closed, and per counted account the opening cash, the cash expected, the
// cash counted and the difference (the last two once the session is closed), from the session as
// the point-of-sale console answers it (pos-sessions.get). Amounts are storage units. Throws
// PrintingError("printing.invalid_document") on a session that is not of that shape. Pure and
// thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "app/printing/receipt_row.h"
#include "base/json.h"

namespace kestrova::app {

// expected: the expected cash per account (money_account_sync_id, expected_minor) for a session
// still open; a closed session's statement carries its own.
std::vector<ReceiptRow> sessionReportRows(const Json& session, const Json& expected,
                                          std::string_view locale, std::string_view timeZone);

}  // namespace kestrova::app
