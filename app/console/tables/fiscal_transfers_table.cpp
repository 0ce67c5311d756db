// fiscal-transfers.*: a period's revenue and expense balances carried to retained earnings (list,
// get, review, and create = approve with the digest of the review).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/ledger/fiscal_transfers.h"

namespace kestrova::app {
namespace {

// The core has no identity of its own installation yet; transfers approved from the console name
// the console as their approver (the audit record keeps who ran it).
constexpr const char* kTransferApprover = "console";

// A reviewed account as a person reads it: its number and names in place of the chart's own
// code (which the review's digest covers, so the domain keeps it).
void presentAccount(TransactionContext& tx, Json& account) {
  const auto row = tx.getFirstAsync("SELECT names, account_number FROM accounts WHERE sync_id = ?",
                                    {account.at("accountSyncId")});
  account.erase("code");
  account["accountNumber"] = row ? row->at("account_number") : Json();
  account["names"] = row && row->at("names").is_string()
                         ? Json::parse(row->at("names").get<std::string>(), nullptr, false)
                         : Json();
}

}  // namespace

ModuleTable fiscalTransfersTable() {
  const std::string key = "fiscal-transfers";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(fromRow(field("syncId", FieldKind::Text), "sync_id"))),
      required(fromRow(field("startsOn", FieldKind::Date), "starts_on")),
      required(fromRow(field("endsOn", FieldKind::Date), "ends_on")),
      recordOnly(internal(field("currency", FieldKind::Currency))),
      // What the approver saw: the review's digest, carried from the review to the approval.
      internal(fromRow(field("digest", FieldKind::Text), "review_digest")),
      field("reason", FieldKind::Text),
      fromRow(field("evidenceRef", FieldKind::Text), "evidence_ref"),
      withDefault(field("reconciled", FieldKind::Boolean), false),
      internal(
          readOnly(fromRow(field("predecessorSyncId", FieldKind::Text), "predecessor_sync_id"))),
      readOnly(fromRow(instant(field("approvedAt", FieldKind::Text)), "approved_at"))};
  table.resource.listColumns = {"startsOn", "endsOn", "approvedAt"};
  table.resource.nameField = "endsOn";
  table.resource.actions = {"review", "approve"};
  const std::vector<ArgumentDefinition> approval = {
      field("syncId", FieldKind::Text),
      required(field("startsOn", FieldKind::Date)),
      required(field("endsOn", FieldKind::Date)),
      required(field("digest", FieldKind::Text)),
      required(field("reason", FieldKind::Text)),
      required(field("evidenceRef", FieldKind::Text)),
      required(field("reconciled", FieldKind::Boolean))};
  const auto approve = [](const Arguments& args, const OperationCall& call) {
    FiscalTransferApproval input;
    input.syncId = args.optionalText("syncId");
    input.startsOn = args.text("startsOn");
    input.endsOn = args.text("endsOn");
    input.digest = args.text("digest");
    input.reason = args.text("reason");
    input.evidenceRef = args.text("evidenceRef");
    input.reconciled = args.boolean("reconciled", false);
    input.approvedBy = kTransferApprover;
    return approveFiscalTransfer(call.transaction, call.services, input);
  };
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listFiscalTransfers(call.transaction);
                          }},
      OperationDefinition{key + ".get",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(reference("id", key))},
                          [](const Arguments& args, const OperationCall& call) {
                            const auto row = call.transaction.getFirstAsync(
                                "SELECT * FROM fiscal_transfers WHERE id = ?",
                                {args.integer("id")});
                            return row ? *row : Json();
                          }},
      OperationDefinition{key + ".review",
                          manifestPermission(key, "approve"),
                          OperationKind::Read,
                          {required(field("startsOn", FieldKind::Date)),
                           required(field("endsOn", FieldKind::Date))},
                          [](const Arguments& args, const OperationCall& call) {
                            Json review = toJson(reviewFiscalTransfer(
                                call.transaction, args.text("startsOn"), args.text("endsOn")));
                            for (Json& account : review["accounts"])
                              presentAccount(call.transaction, account);
                            return review;
                          }},
      // A transfer is made by approving its review: the screens review first and then create
      // with the digest the review answered.
      OperationDefinition{key + ".create", manifestPermission(key, "approve"), OperationKind::Write,
                          approval, approve},
      OperationDefinition{key + ".approve", manifestPermission(key, "approve"),
                          OperationKind::Write, approval, approve},
  };
  return table;
}

}  // namespace kestrova::app
