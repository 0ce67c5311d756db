// The posting rules of invoices, bills, credit notes and debit notes, and the dated reversal of a
// captured document. Each rule reads the stored document and replaces its entry through the
// posting engine (source <kind>, event document):
//   - missing, draft, terminal or archived: no entry (a captured document whose entry was recorded
//     keeps it and, once cancelled, gains its dated reversal; archiving it otherwise fails
//     documents.postingRequiresCancellation);
//   - classified (accounting_basis 2): one control line for the party and one line per target
//     account with the summed line nets, tax kept apart on taxes_payable / recoverable_taxes;
//   - otherwise the totals-based lines: gross = total + discount, in document currency at the
//     document rate, described "<Kind label> <number>".
// A delivery note posts only as an earned delivery (document_cutoff.h); an invoice billing an
// earned delivery, or a bill made from a purchase receipt, posts its cut-off reclassification. Runs in the caller's transaction; failures are those
// of replacePosting and DocumentError / DocumentAccountingError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/documents/document_kind.h"
#include "app/domain/ledger/posting_request.h"
#include "app/domain/ledger/posting_rules.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// True for an invoice or bill on credit, with a sync id, whose lines are all free-text or that is
// classified: its posting facts are captured, and once recorded its entry is only ever reversed.
bool isCapturedDocument(SqlExecutor& sql, DocumentKind kind, int64_t id);

// What the rule of a submitted, active document posts: the source and its lines; nullopt when it
// posts nothing (a draft, terminal, archived or zero document, or a delivery note).
struct DocumentPosting {
  PostingSource source;
  std::vector<PostingLine> lines;
};
std::optional<DocumentPosting> plannedDocumentPosting(SqlExecutor& sql, DocumentKind kind,
                                                      int64_t id);

// Re-posts one document through its rule.
void postDocumentJournal(TransactionContext& tx, DocumentKind kind, int64_t id);

// The dated reversal of a captured document's entry: a new entry "reversal-<entry sync id>"
// (event reversal, the original description and posting version, reverses_journal_entry_id set)
// dated reversalOn, its lines the original's with debit and credit swapped (line sync ids
// "reversal-<original line sync id>"). Not before the original posting date
// (documents.cancellationBeforePostingDate); the same date again is a no-op, another date is
// refused (documents.invalidState). Returns the reversal entry's id.
int64_t reverseDocumentPosting(TransactionContext& tx, DocumentKind kind, int64_t id,
                               const std::string& reversalOn);

// Adds the rules of invoice, bill, credit_note, debit_note and earned_delivery to registry.
void addDocumentPostingRules(PostingRuleRegistry& registry);

}  // namespace kestrova::app
