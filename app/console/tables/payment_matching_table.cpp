// payment-matching.*: what can be matched for a party in one direction — its open credit
// documents, its payments holding unapplied money (allocating a payment is payments.allocate) and
// its notes holding credit
// — and apply-note, which applies a credit note to an open invoice or a debit note to an open
// bill (removing it again is payments.unallocate).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/payment_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/payment_matching.h"

namespace kestrova::app {
namespace {

// Answers one read-only question: which documents and payments of a party, in one direction, still
// have something left to match. readQuery turns the arguments into a MatchingQuery, and the
// handler uses it for two lookups in the same transaction, one for open documents and one for
// payments with unapplied money. Both lists go into a single answer, so a caller can pair them up
// without a second request.
constexpr const char* kKey = "payment-matching";
const std::vector<std::string> kDirections = {"inflow", "outflow"};

// Both values are needed for both lookups. The direction is kept as text and is one of
// kDirections, by the choice declared for the argument.
struct MatchingQuery {
  int64_t partyId = 0;
  std::string direction;
};

struct NoteApplication {
  NoteAllocationRequest request;
  AllocationActionOptions options;
};

NoteApplication readNoteApplication(const Arguments& args) {
  return {{args.text("noteKind"), args.integer("noteId"), args.integer("targetId"),
           args.integer("amountMinor")},
          {args.optionalText("key"), args.optionalText("date")}};
}

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      required(reference("partyId", "customers")),
      required(choice("direction", kDirections)),
  };
  resource.listColumns = {"partyId", "direction"};
  resource.filters = {"partyId", "direction"};
  return resource;
}

MatchingQuery readQuery(const Arguments& args) {
  return {args.integer("partyId"), args.text("direction")};
}

// Joins the document with what is still open on it. Amounts are whole minor units, so 12.50 in a
// currency with two decimals is 1250. totalMinor is the full amount, while openMinor and
// openBaseMinor give the remainder in the document's units and in base units.
Json openDocumentJson(const OpenDocument& open) {
  return {{"kind", open.document.kind},         {"id", open.document.id},
          {"syncId", open.document.syncId},     {"currency", open.document.currency},
          {"issuedAt", open.document.issuedAt}, {"totalMinor", open.document.totalUnits},
          {"openMinor", open.open.units},       {"openBaseMinor", open.open.baseUnits}};
}

}  // namespace

ModuleTable paymentMatchingTable() {
  ModuleTable table;
  table.resource = definition();
  const std::vector<ArgumentDefinition> arguments = {required(field("partyId", FieldKind::Integer)),
                                                     required(choice("direction", kDirections))};
  table.operations = {
      operation<MatchingQuery>(
          "payment-matching.list", manifestPermission(kKey, "list"), OperationKind::Read, arguments,
          readQuery,
          [](const OperationCall& call, const MatchingQuery& query) {
            Json documents = Json::array();
            for (const OpenDocument& open :
                 openDocumentsOfParty(call.transaction, query.partyId, query.direction))
              documents.push_back(openDocumentJson(open));
            Json payments = Json::array();
            for (const UnappliedPayment& unapplied :
                 unappliedPaymentsOfParty(call.transaction, query.partyId, query.direction)) {
              Json json = paymentJson(unapplied.payment);
              json["unappliedMinor"] = unapplied.unappliedUnits;
              json["unappliedBaseMinor"] = unapplied.unappliedBaseUnits;
              payments.push_back(json);
            }
            Json notes = Json::array();
            for (const OpenDocument& open :
                 openNotesOfParty(call.transaction, query.partyId, query.direction))
              notes.push_back(openDocumentJson(open));
            return Json{{"documents", documents}, {"payments", payments}, {"notes", notes}};
          }),
      operation<NoteApplication>(
          "payment-matching.apply-note", manifestPermission(kKey, "create"), OperationKind::Write,
          {required(choice("noteKind", {"credit_note", "debit_note"})),
           required(field("noteId", FieldKind::Integer)),
           required(field("targetId", FieldKind::Integer)),
           required(field("amountMinor", FieldKind::Integer)), field("key", FieldKind::Text),
           field("date", FieldKind::Date)},
          readNoteApplication,
          [](const OperationCall& call, const NoteApplication& application) {
            const AllocationAction action = saveNoteAllocation(
                call.transaction, application.request, application.options, call.services);
            return allocationJson(requireAllocationWrittenBy(call.transaction, action.syncId));
          }),
  };
  table.resource.actions.push_back("apply-note");
  return table;
}

}  // namespace kestrova::app
