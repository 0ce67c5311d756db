// The posting engine: replaces the journal entry of one source (kind, id, event) with the given
// lines, after the closed-period guard and every check on the lines.
//
// Steps: the closed-period guard (scope book) on the new posting date and, when the source already
// has an entry, on its old date; the cash-document settlement rewrite of the environment given
// (posting_environment.h); the lines turned into the exact storage-unit integers that will be
// written; debits equal to credits in base units; every native amount > 0 (0 only on revaluation
// lines with a positive base) and no negative or unsafe units; account codes resolved, with the
// cash, bank and wallet roles redirected to a money account's ledger; a captured document's
// posted lines never rewritten; then the entry (sync id je-<kind>-<id>-<event>, the existing
// entry's id kept on a re-post) and its lines (sync ids jl-...-<n>, line_index from 0).
//
// Nothing is written unless every check passed; the writes run in a savepoint of tx, so a failure
// leaves the source's earlier entry as it was even if the caller goes on. Failures: PostingError
// (texts below), ClosedAccountingPeriodError, and database guards (a group account: "Journal
// entries require a posting account").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/domain/ledger/posting_environment.h"
#include "app/domain/ledger/posting_request.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// The entry's id, or nothing when the source now posts no lines (its entry is then removed).
//   "Unbalanced journal entry for <kind>:<id>"
//   "Invalid journal line amount for <kind>:<id>"
//   "Missing seeded account for code <code>"
//   "Missing chart ledger for money account <id>"
//   "Invalid posting payload: the posted lines of captured document <kind>:<id> cannot change"
std::optional<int64_t> replacePosting(
    TransactionContext& tx, const PostingSource& source, std::vector<PostingLine> lines,
    const PostingEnvironment& environment = standardPostingEnvironment());

// The realised exchange line for a base difference in storage units: a credit to realized_fx_gain
// when positive, a debit to realized_fx_loss when negative, in base currency at rate 1; nothing
// for no difference.
std::optional<PostingLine> realizedExchangeLine(int64_t baseDifferenceUnits,
                                                std::string_view baseCurrency);

}  // namespace kestrova::app
