// What a cash document asks of the payments module: to settle it in full when it is submitted,
// and to release its settlement when it is cancelled or archived. The documents module decides
// WHEN; the payments module owns payments, allocations and their rules. Until the payments module
// lands, tests use a recording fake (tests/app/domain/documents/support).
//
// Every call runs inside the caller's transaction (the same savepoint as the document write); a
// throw refuses the whole document write. After settle returns, the documents module checks
// isSettled (documents.cash_settlement_required otherwise) and only then re-posts the document's
// journal, so the posting engine sees the completed settlement (CashDocumentSettlements).
// Implementations are used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct CashSettlementRequest {
  std::string sourceKind;  // invoice, bill, credit_note or debit_note
  int64_t documentId = 0;
  std::string documentSyncId;
  std::optional<int64_t> partyId;  // NULL for a walk-in cash sale
  // "inflow" for invoices and debit notes, "outflow" for bills and credit notes.
  std::string direction;
  std::string currency;
  std::string baseCurrency;
  double exchangeRate = 1;
  int64_t totalMinor = 0;      // document currency, storage units, > 0
  int64_t totalBaseMinor = 0;  // base currency, storage units
  std::string issuedAt;
  std::string businessDate;
  // The draft's cashTenders member exactly as entered (an array of at most 32 tender rows, each an
  // object the payments module reads: amount, moneyAccountId, rate, ...), or an empty array: then
  // one payment for the whole total into the default money account of the currency.
  Json tenders = Json::array();
  // The draft's cashAcceptance member as entered ({"difference": 300, "snapshot": "..."}, what a
  // review of the tenders showed), or null. With it the tenders may fall short of the total by
  // exactly the reviewed difference, which the payments module posts as settlement rounding.
  Json acceptance = nullptr;
};

class DocumentSettlement {
 public:
  virtual ~DocumentSettlement() = default;
  // Creates (or replaces) the payments and allocations that settle the document in full.
  virtual void settle(TransactionContext& tx, const CashSettlementRequest& request) = 0;
  // True when the document's settlement is complete.
  virtual bool isSettled(TransactionContext& tx, std::string_view sourceKind,
                         int64_t documentId) = 0;
  // Archives the document's allocations and voids or detaches its payments (cancel, archive, or
  // a document that is no longer cash). Idempotent.
  virtual void release(TransactionContext& tx, std::string_view sourceKind, int64_t documentId) = 0;
};

}  // namespace kestrova::app
