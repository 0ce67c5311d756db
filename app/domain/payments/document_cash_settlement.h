// The payments module behind a document's cash settlement: a submitted cash invoice, bill, credit
// note or debit note is settled in full by payments it owns (settleCashDocument), released when it
// is cancelled or archived, and reported settled only when its settlement is complete.
//
// The draft's tender rows are read here, each an object:
//   {"amount": "90.91", "currency": "EUR", "rate": "1.1", "moneyAccountId": 3, "method": "cash",
//    "quote": {"value": "1.1", "inverse": false}, "settlesRemainder": false}
// where amount (decimal text in the tender currency) is required; currency defaults to the
// document's, rate (tender → base) to the document's rate when the tender is in the document's
// currency and to 1 otherwise, method to "cash", and the account to the default one of the
// currency and method. A malformed row fails PaymentError "paymentEntry.invalid".
//
// A draft may also carry the acceptance of a reviewed difference ({"difference": 300,
// "snapshot": "..."}, from reviewTenderSettlement on the saved draft): the tenders then settle
// the document with that difference posted as settlement rounding (permission
// treasury.payments.allocate; paymentEntry.acceptanceChanged when the review no longer holds).
//
// One object per document write; used from the writing thread only. It keeps a reference to the
// services, which must outlive it.
#pragma once

#include <vector>

#include "app/domain/documents/document_settlement.h"
#include "app/domain/payments/cash_documents.h"

namespace kestrova::app {

// The tender rows of a draft (see above); an empty array gives no rows.
std::vector<CashTender> cashTendersFromJson(const Json& rows, const CashSettlementRequest& request);

class PaymentDocumentSettlement final : public DocumentSettlement {
 public:
  explicit PaymentDocumentSettlement(const DomainServices& services) : services_(services) {}

  void settle(TransactionContext& tx, const CashSettlementRequest& request) override;
  bool isSettled(TransactionContext& tx, std::string_view sourceKind, int64_t documentId) override;
  void release(TransactionContext& tx, std::string_view sourceKind, int64_t documentId) override;

 private:
  const DomainServices& services_;
};

}  // namespace kestrova::app
