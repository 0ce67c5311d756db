// inventory-closes.*: inventory periods and their closes (list, get, preview, create a draft,
// review, approve, reopen, revise).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/inventory_closes.h"
#include "app/platform/access/business_permissions.h"

namespace kestrova::app {
namespace {

constexpr const char* kInventoryCloses = "inventory-closes";
// The core has no identity of its own installation yet; closes approved from the console name
// the console as their approver (the audit record keeps who ran it).
constexpr const char* kConsoleApprover = "console";

std::vector<ArgumentDefinition> periodArguments() {
  return {required(field("startDate", FieldKind::Date)),
          required(field("endDate", FieldKind::Date))};
}

}  // namespace

ModuleTable inventoryClosesTable() {
  const std::string key = kInventoryCloses;
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("syncId", FieldKind::Text))),
      required(field("startDate", FieldKind::Date)),
      required(field("endDate", FieldKind::Date)),
      readOnly(status(choice("state", {}), {"draft", "reviewed", "closed", "superseded"})),
      readOnly(field("revision", FieldKind::Integer)),
      readOnly(moneyMinor(field("closingMinor", FieldKind::Integer))),
      readOnly(field("evidenceDigest", FieldKind::Text)),
      readOnly(instant(field("approvedAt", FieldKind::Text))),
  };
  table.resource.listColumns = {"startDate", "endDate",      "state",
                                "revision",  "closingMinor", "approvedAt"};
  table.resource.actions = {"preview", "review", "approve", "reopen", "revise"};
  const std::vector<ArgumentDefinition> bySyncId = {required(field("syncId", FieldKind::Text))};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryCloses(call.transaction);
                          }},
      OperationDefinition{key + ".get", manifestPermission(key, "view"), OperationKind::Read,
                          bySyncId,
                          [](const Arguments& args, const OperationCall& call) {
                            return findInventoryClose(call.transaction, args.text("syncId"));
                          }},
      OperationDefinition{
          key + ".preview", manifestPermission(key, "view"), OperationKind::Read, periodArguments(),
          [](const Arguments& args, const OperationCall& call) {
            return toJson(previewInventoryClose(call.transaction, args.text("startDate"),
                                                args.text("endDate"), false));
          }},
      OperationDefinition{key + ".create", manifestPermission(key, "create"), OperationKind::Write,
                          periodArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return createInventoryCloseDraft(call.transaction, call.services,
                                                             args.text("startDate"),
                                                             args.text("endDate"));
                          }},
      OperationDefinition{key + ".review", manifestPermission(key, "update"), OperationKind::Write,
                          periodArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return reviewInventoryClose(call.transaction, call.services,
                                                        args.text("startDate"),
                                                        args.text("endDate"));
                          }},
      OperationDefinition{key + ".approve", manifestPermission(key, "finalize"),
                          OperationKind::Write, bySyncId,
                          [](const Arguments& args, const OperationCall& call) {
                            return approveInventoryClose(call.transaction, call.services,
                                                         args.text("syncId"), kConsoleApprover);
                          }},
      OperationDefinition{
          key + ".reopen",
          manifestPermission(key, "delete"),
          OperationKind::Write,
          {required(field("syncId", FieldKind::Text)), required(field("reason", FieldKind::Text)),
           required(field("actorSyncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return reopenInventoryClose(
                call.transaction, call.services,
                {args.text("syncId"), args.text("reason"), args.text("actorSyncId"),
                 resourcePermissionCheck(call.business)("accounting.inventory_method.change")});
          }},
      OperationDefinition{
          key + ".revise", manifestPermission(key, "update"), OperationKind::Write, bySyncId,
          [](const Arguments& args, const OperationCall& call) {
            return reviseInventoryCloseReview(call.transaction, call.services, args.text("syncId"));
          }},
  };
  return table;
}

}  // namespace kestrova::app
