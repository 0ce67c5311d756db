// Linked reversals: a new entry that swaps every line of an earlier entry (debits become credits),
// points at it through reverses_journal_entry_id and carries event and purpose "reversal". It is
// posted through replacePosting, so it passes the closed-period guard and every line check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/ledger/posting_environment.h"
#include "app/domain/ledger/posting_request.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct LinkedReversal {
  std::string sourceKind;  // the reversing source's kind
  int64_t sourceId = 0;    // and id; the entry is je-<kind>-<id>-reversal
  std::string effectiveOn;
  std::string reason;  // the entry's description
};

// The lines of the entry, swapped, as posting lines in storage units (account by code, money
// account, party, rate and description kept). PostingError "Journal entry <id> not found".
std::vector<PostingLine> copyReversedLines(TransactionContext& tx, int64_t entryId);

// Posts the reversal of entryId in the posting environment given; returns the reversal entry's id.
int64_t insertLinkedReversal(TransactionContext& tx, int64_t entryId,
                             const LinkedReversal& reversal,
                             const PostingEnvironment& environment = standardPostingEnvironment());

}  // namespace kestrova::app
