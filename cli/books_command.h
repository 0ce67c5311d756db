// `kestrova books`: books in the plain-text accounting format that ledger and hledger read.
//
//   kestrova books import <file> [--workspace <id>] [--batch <n>]
//       posts every transaction of the journal as an accountant adjustment (see
//       app/domain/books/books_import.h), in batches with a progress line on standard error;
//       prints what it did on standard output
//   kestrova books export [--workspace <id>] [--from YYYY-MM-DD] [--to YYYY-MM-DD]
//       writes every journal entry, accounts declared first, on standard output
//
// Both run on the active workspace (or the one --workspace names) as the workspace's own business
// context, each batch one transaction.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

// Exit status: 0 done, 1 refused or failed (the reason on err; nothing of a failing batch
// written), 2 usage error. Progress lines go to err when showProgress (standard error is a
// terminal).
int runBooksCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                    std::ostream& out, std::ostream& err, bool showProgress);

}  // namespace kestrova::cli
