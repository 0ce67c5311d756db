// fiscal-transfers.*: a period's revenue and expense balances carried to retained earnings (list,
// review, approve).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/ledger/fiscal_transfers.h"

namespace kestrova::app {
namespace {

// The core has no identity of its own installation yet; transfers approved from the console name
// the console as their approver (the audit record keeps who ran it).
constexpr const char* kTransferApprover = "console";

}  // namespace

ModuleTable fiscalTransfersTable() {
  const std::string key = "fiscal-transfers";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {internal(readOnly(field("syncId", FieldKind::Text))),
                           required(field("startsOn", FieldKind::Date)),
                           required(field("endsOn", FieldKind::Date)),
                           readOnly(field("reviewDigest", FieldKind::Text)),
                           internal(readOnly(field("predecessorSyncId", FieldKind::Text))),
                           readOnly(instant(field("approvedAt", FieldKind::Text)))};
  table.resource.listColumns = {"startsOn", "endsOn", "approvedAt"};
  table.resource.actions = {"review", "approve"};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listFiscalTransfers(call.transaction);
                          }},
      OperationDefinition{key + ".review",
                          manifestPermission(key, "approve"),
                          OperationKind::Read,
                          {required(field("startsOn", FieldKind::Date)),
                           required(field("endsOn", FieldKind::Date))},
                          [](const Arguments& args, const OperationCall& call) {
                            return toJson(reviewFiscalTransfer(
                                call.transaction, args.text("startsOn"), args.text("endsOn")));
                          }},
      OperationDefinition{
          key + ".approve",
          manifestPermission(key, "approve"),
          OperationKind::Write,
          {field("syncId", FieldKind::Text), required(field("startsOn", FieldKind::Date)),
           required(field("endsOn", FieldKind::Date)), required(field("digest", FieldKind::Text)),
           required(field("reason", FieldKind::Text)),
           required(field("evidenceRef", FieldKind::Text)),
           required(field("reconciled", FieldKind::Boolean))},
          [](const Arguments& args, const OperationCall& call) {
            FiscalTransferApproval approval;
            approval.syncId = args.optionalText("syncId");
            approval.startsOn = args.text("startsOn");
            approval.endsOn = args.text("endsOn");
            approval.digest = args.text("digest");
            approval.reason = args.text("reason");
            approval.evidenceRef = args.text("evidenceRef");
            approval.reconciled = args.boolean("reconciled", false);
            approval.approvedBy = kTransferApprover;
            return approveFiscalTransfer(call.transaction, call.services, approval);
          }},
  };
  return table;
}

}  // namespace kestrova::app
