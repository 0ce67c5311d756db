// Manual journal drafts: a journal being drafted keeps a journal entry id reserved, and the
// adjustment posted from the draft takes that id (postAccountantAdjustment with draftSyncId).
//
// The reserved id is the draft's own id, chosen above every id journal_entries has handed out or
// any draft holds, and journal_entries' AUTOINCREMENT counter is moved past it so that no other
// entry can take it. Runs in the caller's transaction; needs the create (save) or delete (discard)
// permission of journal-entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct ManualJournalDraft {
  int64_t id = 0;  // the reserved journal entry id
  std::string syncId;
  Json body;  // the draft as the form keeps it
  std::string createdAt;
};

// Creates the draft (a new sync id when syncId is empty) or replaces the body of an existing one
// (its reserved id stays).
ManualJournalDraft saveManualJournalDraft(TransactionContext& tx, std::string_view syncId,
                                          const Json& body, const DomainServices& services);

std::vector<ManualJournalDraft> listManualJournalDrafts(TransactionContext& tx);
std::optional<ManualJournalDraft> findManualJournalDraft(TransactionContext& tx,
                                                         std::string_view syncId);

// Removes the draft; false when there was none.
bool discardManualJournalDraft(TransactionContext& tx, std::string_view syncId,
                               const DomainServices& services);

}  // namespace kestrova::app
