// Books export: every journal entry (optionally within posting dates) in the plain-text journal
// format, preceded by a commodity directive for every currency it uses and an account directive
// for every account it uses ("account <path>  ; <name>").
//
// Account paths are "<Assets|Liabilities|Equity|Income|Expenses>:<groups>:<leaf>": the names of
// the groups below the category's root, then the ledger's code segment for a built-in ledger
// (chart node key, money account, posting role), else its account number, else its name; books
// import finds each account back by that path or code. Debits are positive, credits negative; a
// line in another currency than its base carries its base value as a total cost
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
