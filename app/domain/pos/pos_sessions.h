// Cash sessions of a register: opened by one cashier on the owning installation with a counted
// opening amount per cash account, closed by the same cashier with a counted closing amount per
// cash account, and reconciled whenever later facts change what the drawer should hold.
//
// Amounts are given as decimal text or a number of currency units ("100.00", 100) and must be
// finite, non-negative and exact at the currency's precision. Stored money is in ten-thousandths
// (`*_minor`). Records are JSON objects with camel-case members (id, syncId, registerId,
// bindingId, locationId, openedInstallId, cashierName, cashierUserId, policyVersion, openedAt,
// registerSnapshot, openingCash, note, status "open" | "closed", closure {id, syncId, closedAt,
// closingCash, note} | null, conflicts (posSessionConflicts)). Writers run in a savepoint of the
// caller's transaction, check their permission and record an audit entry; refusals are
// PosOperationError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

inline constexpr int kPosReconciliationBatchSize = 50;  // POS_RECONCILIATION_BATCH_SIZE
inline constexpr size_t kMaxPosSessionNoteLength = 1000;

struct PosCashCount {
  std::string moneyAccountSyncId;
  std::string currency;
  Json amount;  // decimal text or a number
};

struct PosSessionOpenInput {
  int64_t registerId = 0;
  std::vector<PosCashCount> openingCash;
  std::optional<std::string> note;
};

struct PosSessionCloseInput {
  int64_t sessionId = 0;
  std::vector<PosCashCount> closingCash;
  std::optional<std::string> note;
};

Json openPosSessionInTransaction(TransactionContext& tx, const PosSessionOpenInput& input,
                                 const PosContext& context, const DomainServices& services);
// An identical second close returns the stored closure; any other fails session_already_closed.
Json closePosSessionInTransaction(TransactionContext& tx, const PosSessionCloseInput& input,
                                  const PosContext& context, const DomainServices& services);

// The closing statement the counts would give, written nowhere (shown before the cashier
// confirms the close): per opened account {currency, money_account_sync_id, money_account_name,
// account_kind, expected_minor, declared_minor, difference_minor (declared − expected; null for
// accounts that are not counted)}. The counts are checked as the close checks them.
Json previewPosSessionCloseInTransaction(TransactionContext& tx, int64_t sessionId,
                                         const std::vector<PosCashCount>& closingCash);
std::optional<Json> findPosSessionInTransaction(TransactionContext& tx, int64_t sessionId);
// The open session of this installation, if any.
std::optional<Json> getActivePosSessionInTransaction(TransactionContext& tx,
                                                     const PosContext& context);
// {"items": [...], "nextOffset": n | null}, newest first; limit 1..100 (default 50).
Json getPosSessionPageInTransaction(TransactionContext& tx, std::optional<int64_t> registerId,
                                    std::optional<int> limit, int offset);
// The review cases of a session, as the session's conflict evidence: "ownership_conflict" when
// another binding of its register has its binding's epoch, "session_overlap" when its open
// interval overlaps another session of the same register or installation, "cash_revision" when
// it has more than one closure. Empty when the session is not conflicted.
std::vector<std::string> posSessionConflicts(SqlExecutor& tx, int64_t sessionId);

// The open session of this installation that may sell: not conflicted, its register owned here
// and not fenced. pos.checkout_session_unavailable otherwise.
Json requirePosSellingSession(TransactionContext& tx, const PosContext& context);

// Per opening account: opening amount + retained amounts of completed sales − refunds of
// completed returns − cash refunds of credit notes paid from this drawer (posted, not archived)
// + cash of posted exchanges. [{currency, money_account_sync_id, money_account_name,
// account_kind, opening_minor, expected_minor}] in the order of openingCash.
Json expectedPosCash(TransactionContext& tx, int64_t sessionId, const Json& openingCash);

// Adds a reconciliation row for each closure of the session whose evidence has none yet,
// chained to the closure's latest. Returns the session's latest reconciliation per closure:
// [{closureId, reconciliationId, evidence, cash, cashRevision}] (cashRevision: the statement
// differs from the one recorded at close).
Json reconcilePosSession(TransactionContext& tx, int64_t sessionId);
// The same for many sessions, 50 sessions and 50 closures a batch.
Json reconcilePosSessions(TransactionContext& tx, const std::vector<int64_t>& sessionIds);

}  // namespace kestrova::app
