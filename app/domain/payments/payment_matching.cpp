#include "app/domain/payments/payment_matching.h"

#include "app/domain/payments/payment_allocations.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

std::vector<std::string> settledKinds(const std::string& direction) {
  if (direction == "inflow")
    return {"invoice", "debit_note"};
  return {"bill", "credit_note"};
}

// The party id is matched against a different column per kind: an inflow finds invoices by
// customer_id but debit notes by vendor_id.
std::string partyColumn(const std::string& kind) {
  return kind == "invoice" || kind == "credit_note" ? "customer_id" : "vendor_id";
}

// The party's submitted, live credit-terms documents of the kind with something open, oldest
// first; extraCondition is one of our own fixed SQL conditions.
void appendOpenDocuments(TransactionContext& tx, int64_t partyId, const std::string& kind,
                         const std::string& extraCondition, std::vector<OpenDocument>& documents) {
  // Table and column names come from our own fixed lists.
  const std::string table = *settlementDocumentTable(kind);
  for (const Json& row : tx.getAllAsync(
           "SELECT id FROM " + table + " WHERE " + partyColumn(kind) +
               " = ? AND docstatus = 1 AND payment_type = 'credit' AND archived_at IS NULL "
               "AND cancelled_at IS NULL" +
               extraCondition + " ORDER BY issued_at, id",
           {partyId})) {
    const std::optional<SettlementDocument> document =
        readSettlementDocument(tx, kind, integerMember(row, "id"));
    const OpenBalance open = documentOpenBalance(tx, *document);
    if (open.units > 0)
      documents.push_back({*document, open});
  }
}

}  // namespace

std::vector<OpenDocument> openDocumentsOfParty(TransactionContext& tx, int64_t partyId,
                                               const std::string& direction) {
  std::vector<OpenDocument> documents;
  for (const std::string& kind : settledKinds(direction))
    appendOpenDocuments(tx, partyId, kind, "", documents);
  return documents;
}

std::vector<OpenDocument> openNotesOfParty(TransactionContext& tx, int64_t partyId,
                                           const std::string& direction) {
  std::vector<OpenDocument> notes;
  if (direction == "inflow")
    appendOpenDocuments(tx, partyId, "credit_note", " AND credit_note_purpose IS NULL", notes);
  else
    appendOpenDocuments(tx, partyId, "debit_note", "", notes);
  return notes;
}

std::vector<UnappliedPayment> unappliedPaymentsOfParty(TransactionContext& tx, int64_t partyId,
                                                       const std::string& direction) {
  std::vector<UnappliedPayment> payments;
  // The archived_at test on allocations sits in the join, so a payment whose allocations were all
  // removed still appears with its whole amount. With 1000 units and live allocations of 300 and
  // 200, units is 500; at 0 HAVING drops the payment. Payments with a party posting treatment are
  // left out.
  for (const Json& row : tx.getAllAsync(
           "SELECT payment.id AS id, payment.amount_minor - COALESCE(SUM("
           "allocation.allocated_payment_amount_minor), 0) AS units, payment.base_amount_minor - "
           "COALESCE(SUM(allocation.payment_base_amount_minor), 0) AS base FROM payments AS "
           "payment LEFT JOIN payment_allocations AS allocation ON allocation.payment_id = "
           "payment.id AND allocation.archived_at IS NULL WHERE payment.party_id = ? AND "
           "payment.direction = ? AND payment.status = 'posted' AND payment.docstatus = 1 AND "
           "payment.archived_at IS NULL AND payment.party_posting_treatment IS NULL "
           "GROUP BY payment.id HAVING units > 0 ORDER BY payment.paid_at, payment.id",
           {partyId, direction}))
    payments.push_back({requirePayment(tx, integerMember(row, "id")), integerMember(row, "units"),
                        integerMember(row, "base")});
  return payments;
}

}  // namespace kestrova::app
