#include "app/domain/pos/pos_credit_note_drawers.h"

#include <set>

#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sessions.h"

namespace kestrova::app {

Json readCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT payment_id, credit_note_id, session_id FROM pos_credit_note_drawer_payments "
           "WHERE credit_note_id = ? ORDER BY payment_id",
           {creditNoteId}))
    rows.push_back({{"paymentId", row["payment_id"]},
                    {"creditNoteId", row["credit_note_id"]},
                    {"sessionId", row["session_id"]}});
  return rows;
}

Json captureCreditNoteDrawers(TransactionContext& tx, int64_t creditNoteId) {
  if (tx.getFirstAsync("SELECT 1 AS found FROM pos_returns WHERE credit_note_id = ?",
                       {creditNoteId}))
    return readCreditNoteDrawers(tx, creditNoteId);
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::set<int64_t> touched;
    for (const Json& payment : sp.getAllAsync(
             "SELECT payment.id, account.sync_id FROM payments AS payment JOIN money_accounts AS "
             "account ON account.id = payment.money_account_id WHERE payment.reference_kind = "
             "'credit_note' AND payment.reference_id = ? AND payment.direction = 'outflow' AND "
             "payment.status = 'posted' AND payment.archived_at IS NULL AND account.kind = 'cash' "
             "AND NOT EXISTS (SELECT 1 FROM pos_credit_note_drawer_payments AS drawer WHERE "
             "drawer.payment_id = payment.id)",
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

}  // namespace kestrova::app
