// payment-matching.*: what can be matched for a party in one direction — its open credit
// documents and its payments holding unapplied money (allocating is payments.allocate).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/payment_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/payments/payment_matching.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "payment-matching";
const std::vector<std::string> kDirections = {"inflow", "outflow"};

struct MatchingQuery {
  int64_t partyId = 0;
  std::string direction;
};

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
      operation<MatchingQuery>("payment-matching.list", manifestPermission(kKey, "list"),
                               OperationKind::Read, arguments, readQuery,
                               [](const OperationCall& call, const MatchingQuery& query) {
                                 Json documents = Json::array();
                                 for (const OpenDocument& open : openDocumentsOfParty(
                                          call.transaction, query.partyId, query.direction))
                                   documents.push_back(openDocumentJson(open));
                                 Json payments = Json::array();
                                 for (const UnappliedPayment& unapplied : unappliedPaymentsOfParty(
                                          call.transaction, query.partyId, query.direction)) {
                                   Json json = paymentJson(unapplied.payment);
                                   json["unappliedMinor"] = unapplied.unappliedUnits;
                                   json["unappliedBaseMinor"] = unapplied.unappliedBaseUnits;
                                   payments.push_back(json);
                                 }
                                 return Json{{"documents", documents}, {"payments", payments}};
                               }),
  };
  return table;
}

}  // namespace kestrova::app
