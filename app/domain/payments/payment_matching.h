// Matching payments to documents: the open credit documents of a party in one settling direction,
// the payments of that party that still hold unapplied money and the notes that still hold credit
// to apply. Reads only; the caller's transaction, safe from its thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/domain/payments/payments.h"
#include "app/domain/payments/settlement_documents.h"

namespace kestrova::app {

struct OpenDocument {
  SettlementDocument document;
  OpenBalance open;
};

struct UnappliedPayment {
  Payment payment;
  int64_t unappliedUnits = 0;
  int64_t unappliedBaseUnits = 0;
};

// Submitted, live credit documents of the party settled in the direction (inflow: invoices and
// debit notes; outflow: bills and credit notes) with something still open, oldest first.
std::vector<OpenDocument> openDocumentsOfParty(TransactionContext& tx, int64_t partyId,
                                               const std::string& direction);
// Submitted, live credit-terms notes of the party that can be applied in the direction (inflow:
// credit notes to invoices, outflow: debit notes to bills; price allowances are not) with credit
// still open, oldest first.
std::vector<OpenDocument> openNotesOfParty(TransactionContext& tx, int64_t partyId,
                                           const std::string& direction);
// Live payments of the party in the direction with unapplied money, oldest first.
std::vector<UnappliedPayment> unappliedPaymentsOfParty(TransactionContext& tx, int64_t partyId,
                                                       const std::string& direction);

}  // namespace kestrova::app
