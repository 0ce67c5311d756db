// The ledger audit of the tests: plain SQL over journal_entries and journal_lines that never
// calls the posting engine, so a fault in the engine cannot hide itself. Every domain test suite
// runs it after its scenarios:
//   EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
//
// It reports: an entry whose debits and credits differ in base units (or in native units when all
// its lines share one currency), a line on a group or on no account, line_index not 0..n-1, a line
// sync id other than jl-<kind>-<id>-<event>-<line_index + 1>, an entry sync id other than
// je-<kind>-<id>-<event> (a dated document reversal is reversal-<reversed entry's sync id>, its
// lines reversal-<reversed line's sync id>), an entry without lines, and an entry whose source row
// does not exist (or whose source kind has no known table). Read-only.
#pragma once

#include <string>
#include <vector>

#include "app/platform/database/sql_types.h"

namespace kestrova::testing {

// One text per fault found ("<rule>: <entry sync id>"); empty when the ledger is sound.
std::vector<std::string> ledgerAuditFaults(app::SqlExecutor& sql);

}  // namespace kestrova::testing
