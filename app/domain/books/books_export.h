// Books export: every journal entry (optionally within posting dates) in the plain-text journal
// format, preceded by an account directive for every account it uses ("account <path>  ; <name>").
//
// Account paths are "<Assets|Liabilities|Equity|Income|Expenses>:<name>:<code segment>", whose
// last segment books import matches back to the same account. Debits are positive, credits
// negative; a line in another currency than its base carries its base value as a total cost
// ("EUR -100.00 @@ USD 110.00"). Reads only.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

struct BooksExportRange {
  std::optional<std::string> from;  // posting dates, inclusive
  std::optional<std::string> to;
};

// Returns the number of entries written.
std::size_t exportBooks(SqlExecutor& sql, const BooksExportRange& range, std::ostream& out);

}  // namespace kestrova::app
