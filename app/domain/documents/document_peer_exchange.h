// Documents exchanged with peers: a draft's input travels with every reference replaced by
// {"$reference": table, "syncId": ..., "text": ...} and every number by {"$decimal": text};
// received life cycles only move forward; received posting facts are checked against the posting
// rules and replayed through the engine.
//
// A received draft is bounded (at most 20,000 JSON nodes and depth 20; at most 50 documents a
// batch) and may only reference the fixed list of referencable tables below: the table a peer
// names is looked up in that list and only the list's own constant ever reaches SQL. References
// are resolved by sync id, 200 at a time. Every function runs in the caller's transaction;
// failures are DocumentError (documents.errors.*) and those of the document writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/documents/document_kind.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr std::size_t kMaxPeerDraftNodes = 20000;
inline constexpr std::size_t kMaxPeerDraftDepth = 20;
inline constexpr std::size_t kMaxPeerDocumentsPerBatch = 50;
inline constexpr std::size_t kPeerReferenceBatch = 200;

// The tables a peer's draft may reference.
const std::vector<std::string_view>& referencableTables();

// The draft input of this device as a peer receives it.
Json encodePeerDraft(SqlExecutor& sql, DocumentKind kind, const Json& input);

// A peer's draft as local input: limits checked first ("documents.errors.draftTooLarge",
// "documents.errors.draftTooDeep"), then every $reference resolved to a local id
// ("documents.errors.unknownReferenceTable" for a table outside the list,
// "documents.errors.missingReference" for a sync id not found) and every $decimal to its text
// (an integer for whole numbers).
Json decodePeerDraft(SqlExecutor& sql, const Json& peerDraft);

struct PeerDocumentDraft {
  std::string syncId;
  Json draft;  // the peer's encoded input
};

// Stores each received draft as a local draft under its own sync id (a new one, or an update of
// a draft with that sync id). At most 50 a batch ("documents.errors.batchTooLarge"); a document
// that is no longer a draft here refuses its draft ("documents.errors.lifecycleBackwards").
// Returns the stored documents.
std::vector<Json> receivePeerDrafts(TransactionContext& tx, DocumentKind kind,
                                    const std::vector<PeerDocumentDraft>& drafts,
                                    const DomainServices& services);

// The life-cycle facts a peer reports for a document.
struct PeerLifecycle {
  int docstatus = 0;  // 0 draft, 1 submitted, 2 terminal
  bool archived = false;
  bool cashSettled = false;       // carries a cash settlement
  bool allocationOrigin = false;  // carries an allocation origin
};

// Forward only: a submitted document never returns to draft, a terminal one stays terminal, an
// archived one stays archived, and a draft carries no archive, cash settlement or allocation
// origin ("documents.errors.lifecycleBackwards"). current is the stored row, if any.
void assertIncomingDocumentLifecycle(const std::optional<Json>& current,
                                     const PeerLifecycle& incoming);

// Checks a peer's posting fact of the submitted document id against what its posting rule posts
// here (same date, description, and line for line: account and party by sync id, direction,
// amounts, currencies, rate and description; 2 to 4 lines, 5 when classified; balanced in native
// and base units), then posts it through the engine. Fact members: version, effectiveAt,
// description, lines [{accountSyncId, partySyncId, direction, amountUnits, currency, baseUnits,
// baseCurrency, rate, description}]. Any mismatch: "documents.errors.postingFactMismatch".
void replayDocumentPostingFact(TransactionContext& tx, DocumentKind kind, int64_t id,
                               const Json& fact);

// The recorded posting facts of captured documents, for sending to peers, keyed by the sync ids
// of idsToSyncIds: {version, provenance, sourceSyncId, effectiveAt, description, lines} in the
// shape replayDocumentPostingFact checks (accounts and parties by sync id, amounts in storage
// units, in line order). Documents whose entry carries no posting facts are left out.
std::map<std::string, Json> readDocumentPostingFacts(
    SqlExecutor& sql, DocumentKind kind, const std::map<int64_t, std::string>& idsToSyncIds);

}  // namespace kestrova::app
