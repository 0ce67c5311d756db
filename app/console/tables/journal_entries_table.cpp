// journal-entries.*: the journal (list, one entry with its lines), accountant adjustments and
// their reversals, and manual journal drafts, through the ledger's own rules.
#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/ledger/invoice_revaluation.h"
#include "app/domain/ledger/journal_entry_reader.h"
#include "app/domain/ledger/manual_journal_drafts.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

// Builds the journal console table: reading entries, posting and reversing accountant journals,
// and keeping manual drafts. Readers turn the console arguments into a typed value and handlers
// pass it to the ledger on the call's transaction, so the shape of the arguments is settled before
// the ledger is reached. Records come back in three JSON shapes: a stored entry, an accountant
// journal and a draft. Drafts are saved, listed and discarded here, and a posting can name one
// through draftSyncId.
constexpr const char* kKey = "journal-entries";
// Shared by the resource field and the post argument, so both offer the same sections.
const std::vector<std::string> kCashFlowSections = {"operating", "investing", "financing"};

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "accounting";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(field("syncId", FieldKind::Text))),
      readOnly(field("sourceKind", FieldKind::Text)),
      internal(readOnly(field("sourceId", FieldKind::Integer))),
      readOnly(field("sourceEvent", FieldKind::Text)),
      // Entered as a journal's effective day and reason, read back as the entry's own.
      required(fromRow(field("effectiveOn", FieldKind::Date), "effectiveAt")),
      required(fromRow(field("reason", FieldKind::Text), "description")),
      required(field("evidenceRef", FieldKind::Text)),
      required(field("currency", FieldKind::Currency)),
      choice("cashFlowSection", kCashFlowSections),
      // A line's account is picked by its sync id and shown from the stored line's account.
      required(lines(field("lines", FieldKind::Records),
                     {[] {
                        FieldDefinition account =
                            syncReference("accountSyncId", "chart-of-accounts");
                        account.inRecord = false;
                        return account;
                      }(),
                      readOnly(reference("accountId", "chart-of-accounts")),
                      choice("direction", {"debit", "credit"}),
                      moneyMinor(field("amountMinor", FieldKind::Integer), "currency")})),
      readOnly(field("purpose", FieldKind::Text)),
  };
  resource.listColumns = {"effectiveOn", "sourceKind", "sourceEvent", "purpose"};
  resource.filters = {"from", "to", "sourceKind"};
  resource.actions = {"reverse", "revalue-invoice", "save-draft", "discard-draft"};
  return resource;
}

// Serves both list and get, so a change to a member shows in both answers.
Json entryJson(const JournalEntryView& entry) {
  Json json = {{"id", entry.id},
               {"syncId", entry.syncId},
               {"sourceKind", entry.sourceKind},
               {"sourceId", entry.sourceId},
               {"sourceEvent", entry.sourceEvent},
               {"effectiveAt", entry.effectiveAt},
               {"description", entry.description},
               {"purpose", optionalJson(entry.purpose)},
               {"reversesJournalEntryId", optionalJson(entry.reversesJournalEntryId)},
               {"baseDebitMinor", entry.baseDebitMinor}};
  // An entry without lines gets no lines member at all, not an empty array, so whoever reads this
  // JSON must check that it is there.
  if (!entry.lines.empty()) {
    Json lines = Json::array();
    for (const JournalLineView& line : entry.lines)
      lines.push_back({{"id", line.id},
                       {"syncId", line.syncId},
                       {"lineIndex", line.lineIndex},
                       {"accountId", line.accountId},
                       {"accountCode", line.accountCode},
                       {"moneyAccountId", optionalJson(line.moneyAccountId)},
                       {"partyId", optionalJson(line.partyId)},
                       {"direction", line.direction},
                       {"amountMinor", line.amountMinor},
                       {"currency", line.currency},
                       {"baseAmountMinor", line.baseAmountMinor},
                       {"baseCurrency", line.baseCurrency},
                       {"exchangeRate", line.exchangeRate},
                       {"description", optionalJson(line.description)}});
    json["lines"] = lines;
  }
  return json;
}

// Used for a posting and for a reversal, so a caller handles one shape for both; the members that
// apply to only some journals, such as reversesSyncId, are null when absent.
Json journalJson(const AccountantJournal& journal) {
  return {{"id", journal.id},
          {"syncId", journal.syncId},
          {"effectiveOn", journal.effectiveOn},
          {"purpose", journal.purpose},
          {"fact", journal.fact},
          {"cashFlowSection", optionalJson(journal.cashFlowSection)},
          {"reversesSyncId", optionalJson(journal.reversesSyncId)},
          {"evidenceRef", optionalJson(journal.evidenceRef)},
          {"journalEntryId", optionalJson(journal.journalEntryId)},
          {"createdAt", journal.createdAt}};
}

Json draftJson(const ManualJournalDraft& draft) {
  return {{"id", draft.id},
          {"syncId", draft.syncId},
          {"body", draft.body},
          {"createdAt", draft.createdAt}};
}

// Must end in a throw: readLine goes on to convert its values in the belief that a failed check
// never comes back, and returning from a [[noreturn]] function is undefined behaviour.
[[noreturn]] void badLine(const std::string& why) {
  throw ConsoleError(kInvalidArgumentCode, "Argument lines: " + why);
}

// Checks the type of each member before converting it, so a bad line fails with a message that
// names the member. memberOrNull makes a missing member look like null, so one test covers both
// absence and a wrong type. The first failed check is the one reported. Direction is only checked
// to be text; its value goes to the ledger as given.
AccountantJournalLine readLine(const Json& line) {
  const Json& account = memberOrNull(line, "accountSyncId");
  const Json& direction = memberOrNull(line, "direction");
  const Json& amount = memberOrNull(line, "amountMinor");
  if (!account.is_string())
    badLine("each line needs accountSyncId (text)");
  if (!direction.is_string())
    badLine("each line needs direction (debit or credit)");
  // Only a JSON integer passes: 1250 is taken as 1250 storage units, while 1250.0 and "1250" are
  // refused, so no amount is rounded on the way in.
  if (!amount.is_number_integer())
    badLine("each line needs amountMinor (an integer of storage units)");
  return {account.get<std::string>(), direction.get<std::string>(), amount.get<int64_t>()};
}

AccountantAdjustmentInput readAdjustment(const Arguments& args) {
  AccountantAdjustmentInput input;
  // The demand for a syncId sits in the post argument list; this reader alone would turn an absent
  // one into empty text.
  input.syncId = args.optionalText("syncId").value_or("");
  input.effectiveOn = args.text("effectiveOn");
  input.reason = args.text("reason");
  input.evidenceRef = args.text("evidenceRef");
  input.currency = args.text("currency");
  input.cashFlowSection = args.optionalText("cashFlowSection");
  input.draftSyncId = args.optionalText("draftSyncId");
  // Lines keep the caller's order. The first bad one throws, so the ledger does not receive a
  // journal with some lines dropped; an empty list passes through as empty.
  for (const Json& line : args.value("lines"))
    input.lines.push_back(readLine(line));
  return input;
}

// Carries the reversal arguments from the reader to the handler. All three are text and are filled
// by position, so the order in the reader must follow this declaration.
struct Reversal {
  std::string syncId;
  std::string effectiveOn;
  std::string reason;
};

// The body stays the JSON that was sent, and its contents are not examined in this table. syncId
// is empty text when the caller gave none.
struct DraftInput {
  std::string syncId;
  Json body;
};

}  // namespace

ModuleTable journalEntriesTable() {
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      operation<JournalEntryQuery>(
          "journal-entries.list", manifestPermission(kKey, "list"), OperationKind::Read,
          {field("from", FieldKind::Date), field("to", FieldKind::Date),
           field("sourceKind", FieldKind::Text), field("page", FieldKind::Integer)},
          [](const Arguments& args) {
            return JournalEntryQuery{args.optionalText("from"), args.optionalText("to"),
                                     args.optionalText("sourceKind"),
                                     args.optionalInteger("page").value_or(0)};
          },
          [](const OperationCall& call, const JournalEntryQuery& query) {
            const JournalEntryPage page = listJournalEntries(call.transaction, query);
            Json rows = Json::array();
            for (const JournalEntryView& entry : page.rows)
              rows.push_back(entryJson(entry));
            return Json{{"rows", rows}, {"hasMore", page.hasMore}};
          }),
      operation<int64_t>(
          "journal-entries.get", manifestPermission(kKey, "view"), OperationKind::Read,
          {required(reference("id", kKey))},
          [](const Arguments& args) { return args.integer("id"); },
          [](const OperationCall& call, const int64_t& id) {
            const std::optional<JournalEntryView> entry = findJournalEntry(call.transaction, id);
            if (!entry)
              throw AppError("Journal entry not found", "journal.notFound");
            return entryJson(*entry);
          }),
      operation<AccountantAdjustmentInput>(
          "journal-entries.post", manifestPermission(kKey, "submit"), OperationKind::Write,
          {required(field("syncId", FieldKind::Text)),
           required(field("effectiveOn", FieldKind::Date)),
           required(field("reason", FieldKind::Text)),
           required(field("evidenceRef", FieldKind::Text)),
           required(field("currency", FieldKind::Currency)),
           choice("cashFlowSection", kCashFlowSections),
           required(lines(field("lines", FieldKind::Records),
                          {syncReference("accountSyncId", "chart-of-accounts"),
                           choice("direction", {"debit", "credit"}),
                           moneyMinor(field("amountMinor", FieldKind::Integer), "currency")})),
           field("draftSyncId", FieldKind::Text)},
          readAdjustment,
          [](const OperationCall& call, const AccountantAdjustmentInput& input) {
            return journalJson(postAccountantAdjustment(call.transaction, input, call.services));
          }),
      operation<Reversal>(
          "journal-entries.reverse", manifestPermission(kKey, "submit"), OperationKind::Write,
          {required(field("syncId", FieldKind::Text)),
           required(field("effectiveOn", FieldKind::Date)),
           required(field("reason", FieldKind::Text))},
          [](const Arguments& args) {
            return Reversal{args.text("syncId"), args.text("effectiveOn"), args.text("reason")};
          },
          [](const OperationCall& call, const Reversal& reversal) {
            return journalJson(postJournalReversal(call.transaction, reversal.syncId,
                                                   reversal.effectiveOn, reversal.reason,
                                                   call.services));
          }),
      operation<InvoiceRevaluationInput>(
          "journal-entries.revalue-invoice", manifestPermission(kKey, "submit"),
          OperationKind::Write,
          {required(field("syncId", FieldKind::Text)),
           required(field("invoiceSyncId", FieldKind::Text)),
           required(field("effectiveOn", FieldKind::Date)),
           required(field("reason", FieldKind::Text))},
          [](const Arguments& args) {
            return InvoiceRevaluationInput{args.text("syncId"), args.text("invoiceSyncId"),
                                           args.text("effectiveOn"), args.text("reason")};
          },
          [](const OperationCall& call, const InvoiceRevaluationInput& input) {
            return journalJson(postInvoiceRevaluation(call.transaction, input, call.services));
          }),
      operation<DraftInput>(
          "journal-entries.save-draft", manifestPermission(kKey, "create"), OperationKind::Write,
          {field("syncId", FieldKind::Text), required(field("body", FieldKind::Object))},
          [](const Arguments& args) {
            return DraftInput{args.optionalText("syncId").value_or(""), args.value("body")};
          },
          [](const OperationCall& call, const DraftInput& draft) {
            return draftJson(
                saveManualJournalDraft(call.transaction, draft.syncId, draft.body, call.services));
          }),
      operation<int64_t>(
          "journal-entries.drafts", manifestPermission(kKey, "view"), OperationKind::Read, {},
          [](const Arguments&) { return int64_t{0}; },
          [](const OperationCall& call, const int64_t&) {
            Json rows = Json::array();
            for (const ManualJournalDraft& draft : listManualJournalDrafts(call.transaction))
              rows.push_back(draftJson(draft));
            return rows;
          }),
      operation<std::string>(
          "journal-entries.discard-draft", manifestPermission(kKey, "delete"), OperationKind::Write,
          {required(field("syncId", FieldKind::Text))},
          [](const Arguments& args) { return args.text("syncId"); },
          [](const OperationCall& call, const std::string& syncId) {
            return Json{
                {"discarded", discardManualJournalDraft(call.transaction, syncId, call.services)}};
          }),
  };
  return table;
}

}  // namespace kestrova::app
