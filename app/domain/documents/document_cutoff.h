// Cut-off postings: revenue earned by a delivery before it is invoiced, and the reclassification
// when the invoice arrives (or the bill made from a purchase receipt). All in the business
// currency at rate 1, through the posting engine, in the caller's transaction. Failures are
// CutoffError (code cutoff_match_required) with the texts below, or those of the engine.
//
//   earned delivery (source earned_delivery:<note id>): Dr unbilled receivables (party) / Cr
//     sales_revenue, the note's total, "Earned delivery <sync id>", on the note's date;
//   invoice of an earned delivery: Dr accounts_receivable / Cr unbilled receivables (party);
//   bill of a purchase receipt: Dr goods received not invoiced / Cr accounts_payable (party);
//   both described "Cutoff reclassification <sync id>", in place of the document's own lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/domain/documents/document_accounts.h"
#include "app/domain/documents/document_kind.h"
#include "app/domain/ledger/posting_request.h"
#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

// The texts of CutoffError in English and Arabic, one per case of its code.
std::span<const ErrorText> cutoffErrorTexts();

class CutoffError : public AppError {
 public:
  explicit CutoffError(const std::string& message) : AppError(message, "cutoff_match_required") {}
};

// The template accounts a cut-off posting of this kind needs (created on demand on submission).
std::vector<ClassifiedTarget> cutoffAccountTargets(DocumentKind kind);

// Posts, re-posts or removes the earned-delivery entry of a delivery note: posted while the note
// is submitted, active and flagged earned_unbilled, after checking its consideration ("Earned
// unbilled delivery requires a customer and tax-free functional-currency consideration") and that
// its stock movements cover every item, recipe components in place of their parent lines ("Earned
// delivery requires stock evidence covering each item"); the dates pass the inventory-scope lock.
void postEarnedDeliveryJournal(TransactionContext& tx, int64_t deliveryId);

// The lines of an invoice billing an earned delivery or of a bill made from a purchase receipt,
// once the document is checked against its source: a credit document of the same party, location
// and currency (the business currency, rate 1), total and discount, untaxed, not dated before the
// source ("The credit invoice must match the full original receipt or earned delivery in the
// business currency"), whose merchandise lines equal the source's one for one ("Invoice lines
// differ from the full original receipt or earned delivery"). nullopt for any other document.
std::optional<std::vector<PostingLine>> cutoffReclassificationLines(SqlExecutor& sql,
                                                                    DocumentKind kind, int64_t id);

}  // namespace kestrova::app
