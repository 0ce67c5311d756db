// The documents payments settle (invoices, bills, credit notes, debit notes), read straight from
// their tables: their party, currencies, totals, payment type and life-cycle state, and what is
// still open after the active allocations. Reads only; the documents module owns these rows.
//
// Functions take the caller's transaction and are safe to call from its thread only. An unknown
// kind fails PaymentError allocation.ineligible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct SettlementDocument {
  std::string kind;  // invoice, bill, credit_note, debit_note
  int64_t id = 0;
  std::string syncId;
  std::optional<int64_t> partyId;
  std::string currency;
  std::string baseCurrency;
  double exchangeRate = 1;  // document → base
  std::string paymentType;  // cash or credit
  int docstatus = 0;        // 0 draft, 1 submitted, 2 terminal
  int64_t totalUnits = 0;
  int64_t totalBaseUnits = 0;
  std::string issuedAt;
  bool archived = false;
  bool cancelled = false;

  // A submitted, live cash document (its payments belong to it).
  bool isSubmittedCash() const {
    return paymentType == "cash" && docstatus == 1 && !archived && !cancelled;
  }
  // A saved cash draft: its tenders may be reviewed before its first submission.
  bool isCashDraft() const {
    return paymentType == "cash" && docstatus == 0 && !archived && !cancelled;
  }
  // Invoices and debit notes are settled by inflows, bills and credit notes by outflows.
  std::string settlingDirection() const;
  // +1 for documents settled by inflows, -1 otherwise.
  int sign() const { return settlingDirection() == "inflow" ? 1 : -1; }
};

// The table of a kind: invoice → invoices, bill → bills, credit_note → credit_notes,
// debit_note → debit_notes; nullopt for any other kind.
std::optional<std::string> settlementDocumentTable(std::string_view kind);

std::optional<SettlementDocument> readSettlementDocument(TransactionContext& tx,
                                                         std::string_view kind, int64_t id);

// What active payment allocations have not yet settled, in document and base units; for a note,
// also less what it has been applied to documents.
struct OpenBalance {
  int64_t units = 0;
  int64_t baseUnits = 0;
};
OpenBalance documentOpenBalance(TransactionContext& tx, const SettlementDocument& document);

}  // namespace kestrova::app
