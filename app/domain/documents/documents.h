// The life cycle of the five document kinds: draft (the input kept as JSON, editable) → submitted
// (posted through the engine, immutable) → cancelled (archived; a dated reversal for captured
// credit documents) → amended by a new draft. One implementation serves every kind through its
// descriptor (document_kind.h).
//
// Every function runs inside the caller's transaction, in a savepoint of its own: a failure leaves
// no document, line, journal, stock movement or settlement half-written. Writers need the
// resource's permission (create, update, submit, delete) and record a mutation audit entry and a
// synchronisation upsert. Failures: DocumentError (documents.<key>), DocumentAccountingError,
// MoneyError, CurrencySettingsError, CatalogError, PostingError, ClosedAccountingPeriodError,
// PermissionDeniedError, and whatever the stock or settlement collaborator throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/documents/document_kind.h"
#include "app/domain/documents/document_settlement.h"
#include "app/domain/documents/document_stock.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// The collaborators a document write calls besides the database. A null stock writes no stock
// movements; a null settlement leaves cash documents unpaid, so they are refused with
// documents.cash_settlement_required.
struct DocumentCollaborators {
  DocumentStock* stock = nullptr;
  DocumentSettlement* settlement = nullptr;
};

// Saves input as a draft (docstatus 0): a new one when id is empty (create permission), else the
// draft id (update permission; a submitted document fails documents.submittedImmutable). Returns
// the stored document (findDocument). A new draft takes syncId when given (a draft received from a
// peer keeps its own), else a new one.
Json saveDocumentDraft(TransactionContext& tx, DocumentKind kind, const Json& input,
                       std::optional<int64_t> id, const DomainServices& services,
                       const std::string& syncId = {});

// Creates a submitted document from input in one step (create and submit permissions).
//
// baseTotalShare, when set, is the base value a return takes of its original instead of its total
// × rate: the point of sale's return plan gives each return a floored share of the invoice's
// base, less what earlier returns took, so that a sale returned piece by piece gives back exactly
// the base it was booked at. Only a credit or debit note naming its source, without tax and not
// classified, takes one (else documents.invalidState); its subtotal base follows (the share plus
// the discount's base).
Json createSubmittedDocument(TransactionContext& tx, DocumentKind kind, const Json& input,
                             const DomainServices& services,
                             const DocumentCollaborators& collaborators,
                             std::optional<int64_t> baseTotalShare = std::nullopt);

// Submits the saved draft id after the user reviewed `reviewed`: the stored input must equal it
// (deep JSON equality), else documents.draftChanged; a document that is not a draft fails
// documents.submittedImmutable; a draft without a stored input documents.draftUnavailable.
Json submitSavedDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                         const Json& reviewed, const DomainServices& services,
                         const DocumentCollaborators& collaborators);

// Cancels a submitted document (the resource's cancel permission). on is the cancellation's
// business date (today when empty). A captured credit document keeps its entry and gains the
// dated reversal; other documents lose their entry. Cancelling again on the same date returns the
// document unchanged; on another date it is refused.
Json cancelDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                    const DomainServices& services, const DocumentCollaborators& collaborators,
                    std::optional<std::string> on = std::nullopt);

// Archives a draft (it becomes terminal) or a submitted document that posts nothing the user must
// keep (delete permission). A submitted captured document must be cancelled instead
// (documents.postingRequiresCancellation).
Json archiveDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                     const DomainServices& services, const DocumentCollaborators& collaborators);

// A new draft amending the cancelled document id (its input, amendedFromId set).
Json amendDocument(TransactionContext& tx, DocumentKind kind, int64_t id,
                   const DomainServices& services);

// Converts a submitted delivery note into a draft invoice (sales.invoices.create); a converted
// note returns its invoice.
Json convertDeliveryNote(TransactionContext& tx, int64_t deliveryNoteId,
                         const std::string& paymentType, const DomainServices& services);

// The document with its items, or nullopt.
std::optional<Json> findDocument(TransactionContext& tx, DocumentKind kind, int64_t id);
// 50 a page, newest first; archived ones only when asked.
Json listDocuments(TransactionContext& tx, DocumentKind kind, int64_t page, bool includeArchived);
// What a printed document shows: header, party, lines and totals as decimal text.
Json documentPrintData(TransactionContext& tx, DocumentKind kind, int64_t id);

// "<PREFIX>-" + (the largest number of the form <PREFIX>-<digits> in the kind's table + 1),
// zero-padded to six digits.
std::string nextDocumentNumber(SqlExecutor& sql, DocumentKind kind);

}  // namespace kestrova::app
