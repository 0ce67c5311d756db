#include "app/domain/pos/pos_credit_note_drawers.h"

#include <set>

#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_returns.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sessions.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// A payment that counts in a drawer: posted and not archived.
constexpr const char* kLivePayment = "payment.status = 'posted' AND payment.archived_at IS NULL";

bool isReturnCreditNote(TransactionContext& tx, int64_t creditNoteId) {
  return tx
      .getFirstAsync("SELECT 1 AS found FROM pos_returns WHERE credit_note_id = ?", {creditNoteId})
      .has_value();
}

}  // namespace

Json readCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId) {
  Json found = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT payment_id, credit_note_id, session_id FROM pos_credit_note_drawer_payments "
           "WHERE credit_note_id = ? ORDER BY payment_id",
           {creditNoteId}))
    found.push_back({{"paymentId", row["payment_id"]},
                     {"creditNoteId", row["credit_note_id"]},
                     {"sessionId", row["session_id"]}});
  return found;
}

Json captureCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId) {
  if (isReturnCreditNote(tx, creditNoteId))
    return readCreditNoteDrawers(tx, creditNoteId);
  return tx.withSavepoint([&](TransactionContext& sp) {
    // The note and its refunds meet the till's returns of the sale here too.
    recordPosReturnEvidence(sp, creditNoteId);
    std::set<int64_t> touched;
    for (const Json& payment : sp.getAllAsync(
             "SELECT payment.id, account.sync_id FROM payments AS payment JOIN money_accounts AS "
             "account ON account.id = payment.money_account_id WHERE (payment.reference_kind = "
             "'credit_note' AND payment.reference_id = ?1 OR EXISTS (SELECT 1 FROM "
             "payment_allocations AS allocation WHERE allocation.payment_id = payment.id AND "
             "allocation.target_kind = 'credit_note' AND allocation.target_id = ?1)) AND "
             "payment.direction = 'outflow' AND " +
                 std::string(kLivePayment) +
                 " AND account.kind = 'cash' AND NOT EXISTS (SELECT 1 FROM "
                 "pos_credit_note_drawer_payments AS drawer WHERE drawer.payment_id = "
                 "payment.id) ORDER BY payment.id",
             {creditNoteId})) {
      // The open sessions that counted this cash account at their opening.
      const std::vector<Json> drawers = sp.getAllAsync(
          "SELECT session.id FROM pos_sessions AS session WHERE NOT EXISTS (SELECT 1 FROM "
          "pos_session_closures AS closure WHERE closure.session_id = session.id) AND EXISTS "
          "(SELECT 1 FROM json_each(session.opening_cash) AS line WHERE "
          "json_extract(line.value, '$.money_account_sync_id') = ?)",
          {payment["sync_id"]});
      if (drawers.empty())
        continue;
      if (drawers.size() > 1)
        throw PosOperationError("drawer_ambiguous");
      const int64_t sessionId = drawers[0]["id"];
      sp.runAsync(
          "INSERT INTO pos_credit_note_drawer_payments (payment_id, credit_note_id, session_id) "
          "VALUES (?, ?, ?)",
          {payment["id"], creditNoteId, sessionId});
      touched.insert(sessionId);
    }
    for (const int64_t sessionId : touched)
      reconcilePosSession(sp, sessionId);
    return readCreditNoteDrawers(sp, creditNoteId);
  });
}

Json applyCreditNoteDrawers(TransactionContext& tx, int64_t paymentId) {
  return tx.withSavepoint([&](TransactionContext& sp) {
    for (const Json& note : sp.getAllAsync(
             "SELECT reference_id AS note_id FROM payments WHERE id = ?1 AND reference_kind = "
             "'credit_note' AND reference_id IS NOT NULL UNION SELECT target_id FROM "
             "payment_allocations WHERE payment_id = ?1 AND target_kind = 'credit_note'",
             {paymentId}))
      captureCreditNoteDrawers(sp, rows::integer(note, "note_id"));
    // A recorded refund that was voided or archived since leaves its drawer's count.
    Json recorded = Json::array();
    for (const Json& row : sp.getAllAsync(
             "SELECT payment_id, credit_note_id, session_id FROM pos_credit_note_drawer_payments "
             "WHERE payment_id = ?",
             {paymentId})) {
      reconcilePosSession(sp, rows::integer(row, "session_id"));
      recorded.push_back({{"paymentId", row["payment_id"]},
                          {"creditNoteId", row["credit_note_id"]},
                          {"sessionId", row["session_id"]}});
    }
    return recorded;
  });
}

Json readCreditNoteDrawerSessions(TransactionContext& tx, int64_t sessionId) {
  Json refunds = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT drawer.payment_id, drawer.credit_note_id, note.sync_id AS note_sync_id, "
           "note.credit_note_number, account.sync_id AS account_sync_id, payment.currency, "
           "payment.amount_minor, payment.paid_at FROM pos_credit_note_drawer_payments AS drawer "
           "JOIN payments AS payment ON payment.id = drawer.payment_id JOIN credit_notes AS note "
           "ON note.id = drawer.credit_note_id JOIN money_accounts AS account ON account.id = "
           "payment.money_account_id WHERE drawer.session_id = ? AND " +
               std::string(kLivePayment) + " ORDER BY drawer.payment_id",
           {sessionId}))
    refunds.push_back({{"paymentId", row["payment_id"]},
                       {"creditNoteId", row["credit_note_id"]},
                       {"creditNoteSyncId", row["note_sync_id"]},
                       {"creditNoteNumber", row["credit_note_number"]},
                       {"moneyAccountSyncId", row["account_sync_id"]},
                       {"currency", row["currency"]},
                       {"amountMinor", row["amount_minor"]},
                       {"paidAt", row["paid_at"]}});
  return refunds;
}

std::vector<std::string> readPosDrawerCreditIds(TransactionContext& tx, int64_t sessionId) {
  std::set<std::string> ids;
  for (const Json& refund : readCreditNoteDrawerSessions(tx, sessionId))
    ids.insert(refund["creditNoteSyncId"].get<std::string>());
  return {ids.begin(), ids.end()};
}

}  // namespace kestrova::app
