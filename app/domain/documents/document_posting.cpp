/*
 * Turns a stored document row into journal lines and keeps the one ledger entry of that document
 * in step with it. A re-post first reads the row, then either removes the entry, adds a dated
 * reversal to it, or replaces it with freshly planned lines. The plan comes from the cut-off rule
 * if that applies, otherwise from the classified items or from the document totals. Entries are
 * found again by a sync id derived from source kind, document id and the event "document", so
 * posting, lookup and removal must all use the same three values.
 */
#include "app/domain/documents/document_posting.h"

#include <map>

#include "app/domain/documents/document_accounts.h"
#include "app/domain/documents/document_classification.h"
#include "app/domain/documents/document_cutoff.h"
#include "app/domain/documents/document_errors.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/linked_reversal.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

std::string name(std::string_view text) {
  return std::string(text);
}

// One sum in document currency and in base currency. Both are read from storage and travel
// together, so no base figure is converted from the rate here.
struct Amount {
  int64_t native = 0;
  int64_t base = 0;
};

// The document fields every rule reads.
struct PostedDocument {
  // Points at the caller's descriptor without owning it, so that descriptor must outlive this
  // struct.
  const DocumentDescriptor* d = nullptr;
  int64_t id = 0;
  std::string syncId;
  std::string number;
  std::optional<int64_t> partyId;
  std::string currency;
  std::string baseCurrency;
  double rate = 1;
  std::string issuedAt;
  Amount total;
  Amount discount;
  Amount tax;
  std::optional<std::string> taxTreatment;
  bool classified = false;
  bool active = false;  // submitted and not archived
  std::optional<std::string> reversalOn;
};

// Table and column names are joined into the SQL because identifiers cannot be bound as
// parameters; they come from the descriptor, and only the id is bound. Gives nullopt when the row
// does not exist, which callers treat differently from an inactive document.
std::optional<PostedDocument> readDocument(SqlExecutor& sql, const DocumentDescriptor& d,
                                           int64_t id) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT * FROM " + name(d.table) + " WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  PostedDocument doc;
  doc.d = &d;
  doc.id = id;
  doc.syncId = textMember(*row, "sync_id");
  doc.number = textMember(*row, name(d.numberColumn));
  if (!row->at(name(d.partyColumn)).is_null())
    doc.partyId = integerMember(*row, d.partyColumn);
  doc.currency = textMember(*row, "currency");
  doc.baseCurrency = textMember(*row, "base_currency");
  doc.rate = row->at("exchange_rate").get<double>();
  doc.issuedAt = textMember(*row, "issued_at");
  doc.total = {integerMember(*row, "total_amount_minor"),
               integerMember(*row, "total_amount_base_minor")};
  doc.discount = {integerMember(*row, "discount_amount_minor"),
                  integerMember(*row, "discount_amount_base_minor")};
  doc.tax = {integerMember(*row, "tax_amount_minor"), integerMember(*row, "tax_amount_base_minor")};
  doc.taxTreatment = optionalTextMember(*row, "tax_treatment");
  // Any non-null basis selects the classified rule; the value itself is not looked at.
  doc.classified = !row->at("accounting_basis").is_null();
  doc.active = integerMember(*row, "docstatus") == 1 && row->at("archived_at").is_null();
  doc.reversalOn = optionalTextMember(*row, "posting_reversal_on");
  return doc;
}

// Describes the entry to the engine. The event must stay "document", since documentEntry and
// removePosting look for that same event. Only a captured document hands over its sync id, and the
// posting version tells the two rules apart: 2 for classified lines, 1 for totals-based ones.
PostingSource sourceOf(const PostedDocument& doc, bool captured) {
  PostingSource source;
  source.sourceKind = name(doc.d->sourceKind);
  source.sourceId = doc.id;
  source.sourceEvent = "document";
  source.effectiveAt = doc.issuedAt;
  source.description = name(doc.d->label) + " " + doc.number;
  if (captured)
    source.documentSyncId = doc.syncId;
  source.postingVersion = doc.classified ? 2 : 1;
  return source;
}

// The currencies and the rate are the document's own for each line, and the stored native and base
// units are passed as exact units next to the rate. With party set, the line takes the document's
// party, which may still be empty.
PostingLine lineOf(const PostedDocument& doc, std::string account, std::string direction,
                   Amount amount, bool party, std::optional<std::string> description = {}) {
  PostingLine line;
  line.accountCode = std::move(account);
  line.direction = std::move(direction);
  line.currency = doc.currency;
  line.baseCurrency = doc.baseCurrency;
  line.exchangeRate = doc.rate;
  line.exactUnits = ExactUnits{amount.native, amount.base};
  if (party)
    line.partyId = doc.partyId;
  line.description = std::move(description);
  return line;
}

// The totals-based lines of each kind, in their fixed order.
std::vector<PostingLine> totalsLines(const PostedDocument& doc) {
  // The native amount alone decides whether there is a discount; when it is zero or negative, the
  // base discount is dropped with it, so gross and the discount lines stay consistent.
  const Amount discount = doc.discount.native > 0 ? doc.discount : Amount{};
  const Amount gross{doc.total.native + discount.native, doc.total.base + discount.base};
  if (gross.native <= 0)
    return {};
  const bool hasDiscount = discount.native > 0;
  std::vector<PostingLine> lines;
  auto add = [&](std::string account, std::string direction, Amount amount, bool party,
                 std::optional<std::string> description = {}) {
    lines.push_back(lineOf(doc, std::move(account), std::move(direction), amount, party,
                           std::move(description)));
  };
  switch (doc.d->kind) {
    // A total of 90 with a discount of 10 gives gross 100: receivable is debited 100 and credited
    // 10, discount_allowed is debited 10 and revenue credited 100. Both sides reach 110, and the
    // party is left owing 90.
    case DocumentKind::Invoice:
      add("accounts_receivable", "debit", gross, true);
      if (hasDiscount) {
        add("discount_allowed", "debit", discount, false);
        add("accounts_receivable", "credit", discount, true, "Customer discount");
      }
      add("sales_revenue", "credit", gross, false);
      break;
    case DocumentKind::Bill:
      add("purchase_holding", "debit", gross, false);
      add("accounts_payable", "credit", gross, true);
      if (hasDiscount) {
        add("accounts_payable", "debit", discount, true, "Vendor discount");
        add("discount_earned", "credit", discount, false);
      }
      break;
    // The invoice lines with the sides swapped: for total 90 and discount 10, receivable is
    // credited 100 and debited 10, which takes 90 off what the party owes.
    case DocumentKind::CreditNote:
      add("sales_revenue", "debit", gross, false);
      add("accounts_receivable", "credit", gross, true);
      if (hasDiscount) {
        add("accounts_receivable", "debit", discount, true, "Customer discount reversal");
        add("discount_allowed", "credit", discount, false);
      }
      break;
    case DocumentKind::DebitNote:
      add("accounts_payable", "debit", gross, true);
      add("purchase_holding", "credit", gross, false);
      if (hasDiscount) {
        add("discount_earned", "debit", discount, false);
        add("accounts_payable", "credit", discount, true, "Vendor discount reversal");
      }
      break;
    case DocumentKind::DeliveryNote:
      break;
  }
  return lines;
}

// Nets the items per target account against one control line for the party. An invoice with total
// 110, tax 10 and two items of 60 and 40 on the same account gives a debit of 110 and credits of
// 100 and 10. Debit notes and delivery notes have no classified form and throw.
std::vector<PostingLine> classifiedLines(SqlExecutor& sql, const PostedDocument& doc) {
  const DocumentKind kind = doc.d->kind;
  if (kind != DocumentKind::Invoice && kind != DocumentKind::Bill &&
      kind != DocumentKind::CreditNote)
    throw DocumentAccountingError("linePurpose");
  const bool controlDebit = kind == DocumentKind::Invoice;
  const std::string control =
      kind == DocumentKind::Bill ? "accounts_payable" : "accounts_receivable";
  const std::string netSide = controlDebit ? "credit" : "debit";
  // Remembers accounts in order of first use by item id. Walking the map instead would sort lines
  // by account code, and line order matters because reversals are paired with their originals by
  // line index.
  std::vector<std::string> order;
  std::map<std::string, Amount> nets;
  for (const Json& item : sql.getAllAsync(
           "SELECT economic_purpose, accounting_net_minor, accounting_net_base_minor FROM " +
               name(doc.d->itemsTable) + " WHERE " + name(doc.d->itemsKey) + " = ? ORDER BY id",
           {doc.id})) {
    // One unclassified item stops the whole posting; skipping it would leave the control line
    // larger than the lines against it.
    if (item.at("accounting_net_minor").is_null() || item.at("economic_purpose").is_null())
      throw DocumentAccountingError("retainClassification",
                                    "Document accounting classification is missing");
    const std::string account = classifiedAccountCode(
        sql, classifiedLineTarget(sql, kind, textMember(item, "economic_purpose"), doc.issuedAt));
    // Must run before the additions below, because indexing the map creates the account and would
    // hide that it is new.
    if (!nets.count(account))
      order.push_back(account);
    nets[account].native += integerMember(item, "accounting_net_minor");
    nets[account].base += integerMember(item, "accounting_net_base_minor");
  }
  std::vector<PostingLine> lines;
  // Checked after the loop, so a zero document with an unclassified item still throws instead of
  // posting nothing.
  if (doc.total.native == 0 && doc.total.base == 0)
    return lines;
  lines.push_back(lineOf(doc, control, controlDebit ? "debit" : "credit", doc.total, true));
  for (const std::string& account : order) {
    const Amount amount = nets[account];
    // Item nets may cancel out, such as 50 and -50 on one account; such an account gets no line.
    // An amount that is zero in only one of the two currencies is kept.
    if (amount.native != 0 || amount.base != 0)
      lines.push_back(lineOf(doc, account, netSide, amount, false));
  }
  // Nonrecoverable tax gets no line of its own, so the entry balances only if the item nets
  // already include it.
  if (doc.taxTreatment.value_or("") != "nonrecoverable" &&
      (doc.tax.native != 0 || doc.tax.base != 0))
    lines.push_back(lineOf(doc, classifiedAccountCode(sql, classifiedTaxTarget(kind)), netSide,
                           doc.tax, false));
  return lines;
}

struct RecordedEntry {
  int64_t id = 0;
  std::string syncId;
  std::string effectiveAt;
  std::string description;
  std::optional<int64_t> version;
};

// Finds the entry through its derived sync id, without reading the document, so it also works once
// the document row is gone. An empty version means the entry was recorded without one.
std::optional<RecordedEntry> documentEntry(SqlExecutor& sql, const DocumentDescriptor& d,
                                           int64_t id) {
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT id, sync_id, effective_at, description, document_posting_version "
      "FROM journal_entries WHERE sync_id = ?",
      {journalEntrySyncIdForSource(d.sourceKind, id, "document")});
  if (!row)
    return std::nullopt;
  RecordedEntry entry{integerMember(*row, "id"), textMember(*row, "sync_id"),
                      textMember(*row, "effective_at"), textMember(*row, "description"),
                      std::nullopt};
  if (!row->at("document_posting_version").is_null())
    entry.version = integerMember(*row, "document_posting_version");
  return entry;
}

// Replaces the entry with an empty set of lines. The date and description come from the entry
// itself because the document may no longer exist. Without an entry the engine is not called, so
// repeating the removal does nothing.
void removePosting(TransactionContext& tx, const DocumentDescriptor& d, int64_t id) {
  const std::optional<RecordedEntry> entry = documentEntry(tx, d, id);
  if (!entry)
    return;
  PostingSource source;
  source.sourceKind = name(d.sourceKind);
  source.sourceId = id;
  source.sourceEvent = "document";
  source.effectiveAt = entry->effectiveAt;
  source.description = entry->description;
  replacePosting(tx, source, {});
}

}  // namespace

// Neither docstatus nor archiving is read here, so a draft can already count as captured. Product
// lines matter only while the document is unclassified; a document with no items has a count of 0
// and passes that test.
bool isCapturedDocument(SqlExecutor& sql, DocumentKind kind, int64_t id) {
  if (kind != DocumentKind::Invoice && kind != DocumentKind::Bill)
    return false;
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT sync_id, payment_type, accounting_basis, (SELECT count(*) FROM " +
                            name(d.itemsTable) + " WHERE " + name(d.itemsKey) +
                            " = document.id AND product_id IS NOT NULL) AS product_lines FROM " +
                            name(d.table) + " AS document WHERE id = ?",
                        {id});
  if (!row || textMember(*row, "sync_id").empty() || textMember(*row, "payment_type") != "credit")
    return false;
  return !row->at("accounting_basis").is_null() || integerMember(*row, "product_lines") == 0;
}

void postDocumentJournal(TransactionContext& tx, DocumentKind kind, int64_t id) {
  if (kind == DocumentKind::DeliveryNote) {
    postEarnedDeliveryJournal(tx, id);
    return;
  }
  const DocumentDescriptor& d = documentDescriptor(kind);
  if (!d.posts)
    return;
  const std::optional<PostedDocument> doc = readDocument(tx, d, id);
  if (!doc) {
    removePosting(tx, d, id);
    return;
  }
  const bool captured = isCapturedDocument(tx, kind, id);
  // An inactive document normally loses its entry. The exception needs all three: captured, an
  // entry present, and a version on that entry; a captured document whose entry has no version is
  // still removed. Posting again after a cancellation is harmless, as the reversal call returns
  // the existing entry for the same date.
  if (!doc->active) {
    const std::optional<RecordedEntry> entry = documentEntry(tx, d, id);
    if (captured && entry && entry->version) {
      // A recorded captured entry stays; a cancellation adds its dated reversal.
      if (!doc->reversalOn)
        throw DocumentError("documents.postingRequiresCancellation");
      reverseDocumentPosting(tx, kind, id, *doc->reversalOn);
      return;
    }
    removePosting(tx, d, id);
    return;
  }
  // An active document may still plan nothing, for example when its gross is zero. An entry left
  // by an earlier posting then has to go, or the ledger would keep the old amounts.
  std::optional<DocumentPosting> posting = plannedDocumentPosting(tx, kind, id);
  if (!posting) {
    removePosting(tx, d, id);
    return;
  }
  replacePosting(tx, posting->source, std::move(posting->lines));
}

std::optional<DocumentPosting> plannedDocumentPosting(SqlExecutor& sql, DocumentKind kind,
                                                      int64_t id) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  if (!d.posts)
    return std::nullopt;
  const std::optional<PostedDocument> doc = readDocument(sql, d, id);
  if (!doc || !doc->active)
    return std::nullopt;
  // Takes precedence over both other rules. The test is whether a list was returned, not whether
  // it has lines, so an empty list would still yield a posting. The usual label and number are
  // replaced by a description holding the sync id.
  if (std::optional<std::vector<PostingLine>> cutoff = cutoffReclassificationLines(sql, kind, id)) {
    PostingSource source = sourceOf(*doc, isCapturedDocument(sql, kind, id));
    source.description = "Cutoff reclassification " + doc->syncId;
    return DocumentPosting{std::move(source), std::move(*cutoff)};
  }
  std::vector<PostingLine> lines = doc->classified ? classifiedLines(sql, *doc) : totalsLines(*doc);
  if (lines.empty())
    return std::nullopt;
  return DocumentPosting{sourceOf(*doc, isCapturedDocument(sql, kind, id)), std::move(lines)};
}

int64_t reverseDocumentPosting(TransactionContext& tx, DocumentKind kind, int64_t id,
                               const std::string& reversalOn) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::optional<RecordedEntry> original = documentEntry(tx, d, id);
  if (!original)
    throw DocumentError("documents.invalidState");
  // Dates are compared as text, which gives calendar order only while both use the same
  // fixed-width, year-first form. The posting date itself is accepted.
  if (reversalOn < postingDateOf(original->effectiveAt))
    throw DocumentError("documents.cancellationBeforePostingDate");
  // The id follows from the original entry alone, so an entry can have one reversal under it, and
  // the lookup below recognises a repeated call.
  const std::string reversalSyncId = "reversal-" + original->syncId;
  if (const std::optional<Json> existing = tx.getFirstAsync(
          "SELECT id, effective_at FROM journal_entries WHERE sync_id = ?", {reversalSyncId})) {
    if (postingDateOf(textMember(*existing, "effective_at")) != reversalOn)
      throw DocumentError("documents.invalidState");
    return integerMember(*existing, "id");
  }
  // The insert and both renames form one unit: if an update throws, the savepoint keeps a reversal
  // from remaining under a sync id that later calls would not find.
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const int64_t reversalId = insertLinkedReversal(
        scoped, original->id,
        LinkedReversal{name(d.sourceKind), id, reversalOn, original->description});
    // The reversal is named after the entry it reverses, line for line.
    scoped.runAsync(
        "UPDATE journal_entries SET sync_id = ?, document_posting_version = ? WHERE id = ?",
        {reversalSyncId, original->version ? Json(*original->version) : Json(), reversalId});
    // Pairs each reversal line with the original line of the same line_index, so the inserted
    // reversal must keep the original numbering. An index without a partner would set the sync id
    // to NULL, because joining text with NULL gives NULL.
    scoped.runAsync(
        "UPDATE journal_lines SET sync_id = 'reversal-' || (SELECT original.sync_id FROM "
        "journal_lines AS original WHERE original.journal_entry_id = ? "
        "AND original.line_index = journal_lines.line_index) WHERE journal_entry_id = ?",
        {original->id, reversalId});
    return reversalId;
  });
}

void addDocumentPostingRules(PostingRuleRegistry& registry) {
  for (const DocumentKind kind : {DocumentKind::Invoice, DocumentKind::Bill,
                                  DocumentKind::CreditNote, DocumentKind::DebitNote}) {
    // The lambda copies kind because the registry calls it after the loop variable is gone.
    registry.add(name(documentDescriptor(kind).sourceKind),
                 [kind](TransactionContext& tx, int64_t id) { postDocumentJournal(tx, kind, id); });
  }
  registry.add("earned_delivery", postEarnedDeliveryJournal);
}

}  // namespace kestrova::app
