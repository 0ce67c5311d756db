// inventory-closes.*: inventory periods and their closes (list, get, preview, create a draft,
// move a draft's period, review, approve, reopen, revise). A close is named by its sync id or, on
// the screens, by its row id; the period of a preview or review is given by its dates or by a
// close of it.
#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/inventory_closes.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kInventoryCloses = "inventory-closes";
// The core has no identity of its own installation yet; closes approved or reopened from the
// console name the console as their approver or actor (the audit record keeps who ran it).
constexpr const char* kConsoleApprover = "console";

// A close by its row id or its sync id.
std::vector<ArgumentDefinition> closeArguments() {
  return {reference("id", kInventoryCloses), internal(field("syncId", FieldKind::Text))};
}

// A period by its dates, or by one of its closes (a record screen gives the close).
std::vector<ArgumentDefinition> periodArguments() {
  std::vector<ArgumentDefinition> arguments = closeArguments();
  arguments.push_back(internal(field("startDate", FieldKind::Date)));
  arguments.push_back(internal(field("endDate", FieldKind::Date)));
  return arguments;
}

// The close's row by its id, or by its sync id when that is given.
Json closeRow(TransactionContext& tx, const Arguments& args) {
  std::optional<Json> row;
  const char* select =
      "SELECT close.id, close.sync_id, period.starts_on, period.ends_on FROM accounting_closes AS "
      "close JOIN accounting_periods AS period ON period.id = close.period_id WHERE ";
  if (args.has("syncId"))
    row = tx.getFirstAsync(std::string(select) + "close.sync_id = ?", {args.text("syncId")});
  else if (args.has("id"))
    row = tx.getFirstAsync(std::string(select) + "close.id = ?", {args.integer("id")});
  else
    throw ConsoleError(kInvalidArgumentCode, "Argument id or syncId is required");
  if (!row)
    throw ConsoleError(kInvalidArgumentCode, "No such inventory close");
  return *row;
}

// The sync id the domain names a close by: as given, else the one of the row id.
std::string closeSyncId(TransactionContext& tx, const Arguments& args) {
  return args.has("syncId") ? args.text("syncId") : textMember(closeRow(tx, args), "sync_id");
}

struct Period {
  std::string startDate;
  std::string endDate;
};

Period periodOf(TransactionContext& tx, const Arguments& args) {
  if (args.has("startDate") || args.has("endDate")) {
    if (!args.has("startDate") || !args.has("endDate"))
      throw ConsoleError(kInvalidArgumentCode, "Arguments startDate and endDate go together");
    return {args.text("startDate"), args.text("endDate")};
  }
  const Json row = closeRow(tx, args);
  return {textMember(row, "starts_on"), textMember(row, "ends_on")};
}

// A member of the preview's answer that no close row holds: presented so that the screens show
// its values by their texts, never on the record or in a form.
FieldDefinition previewOnly(FieldDefinition field) {
  field = readOnly(std::move(field));
  field.inForm = false;
  field.inRecord = false;
  return field;
}

// The preview's method and its planned journal lines, by the account role each line posts to.
std::vector<FieldDefinition> previewFields() {
  return {
      previewOnly(choice("method", {"periodic", "perpetual"})),
      previewOnly(lines(
          field("plannedLines", FieldKind::Records),
          {ownChoiceTexts(choice(
               "accountRole", {"inventory", "cost_of_sales", "purchase_holding", "inward_freight",
                               "purchase_discounts", "inventory_shortages", "inventory_gains",
                               "inventory_write_downs", "inventory_allowance"})),
           choice("direction", {"debit", "credit"}),
           moneyMinor(field("amountMinor", FieldKind::Integer), "currency")}))};
}

}  // namespace

ModuleTable inventoryClosesTable() {
  const std::string key = kInventoryCloses;
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(fromRow(field("syncId", FieldKind::Text), "sync_id"))),
      required(fromRow(field("startDate", FieldKind::Date), "starts_on")),
      required(fromRow(field("endDate", FieldKind::Date), "ends_on")),
      readOnly(status(choice("state", {}), {"draft", "reviewed", "closed", "superseded"})),
      readOnly(field("revision", FieldKind::Integer)),
      readOnly(fromRow(moneyMinor(field("openingMinor", FieldKind::Integer), "currency"),
                       "opening_minor")),
      readOnly(fromRow(moneyMinor(field("purchasesGrossMinor", FieldKind::Integer), "currency"),
                       "purchases_gross_minor")),
      readOnly(fromRow(moneyMinor(field("closingMinor", FieldKind::Integer), "currency"),
                       "closing_minor")),
      readOnly(fromRow(moneyMinor(field("shortageMinor", FieldKind::Integer), "currency"),
                       "shortage_minor")),
      readOnly(
          fromRow(moneyMinor(field("gainMinor", FieldKind::Integer), "currency"), "gain_minor")),
      readOnly(fromRow(moneyMinor(field("writeDownMinor", FieldKind::Integer), "currency"),
                       "write_down_minor")),
      internal(readOnly(field("currency", FieldKind::Currency))),
      readOnly(fromRow(field("evidenceDigest", FieldKind::Text), "evidence_digest")),
      readOnly(fromRow(instant(field("reviewedAt", FieldKind::Text)), "reviewed_at")),
      readOnly(fromRow(instant(field("approvedAt", FieldKind::Text)), "approved_at")),
      readOnly(fromRow(field("correctionReason", FieldKind::Text), "correction_reason")),
  };
  for (FieldDefinition& shown : previewFields())
    table.resource.fields.push_back(std::move(shown));
  table.resource.listColumns = {"startDate", "endDate",      "state",
                                "revision",  "closingMinor", "approvedAt"};
  table.resource.nameField = "endDate";
  table.resource.actions = {"preview", "review", "approve", "reopen", "revise"};
  table.resource.actionPresentation = {
      {"preview", true, false}, {"review", true, false}, {"approve", true, true},
      {"reopen", true, true},   {"revise", true, false},
  };
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listInventoryCloses(call.transaction);
                          }},
      OperationDefinition{
          key + ".get", manifestPermission(key, "view"), OperationKind::Read, closeArguments(),
          [](const Arguments& args, const OperationCall& call) {
            return findInventoryClose(call.transaction, closeSyncId(call.transaction, args));
          }},
      OperationDefinition{key + ".preview", manifestPermission(key, "view"), OperationKind::Read,
                          periodArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            const Period period = periodOf(call.transaction, args);
                            return toJson(previewInventoryClose(call.transaction, period.startDate,
                                                                period.endDate, false));
                          }},
      OperationDefinition{key + ".create",
                          manifestPermission(key, "create"),
                          OperationKind::Write,
                          {required(field("startDate", FieldKind::Date)),
                           required(field("endDate", FieldKind::Date))},
                          [](const Arguments& args, const OperationCall& call) {
                            return createInventoryCloseDraft(call.transaction, call.services,
                                                             args.text("startDate"),
                                                             args.text("endDate"));
                          }},
      OperationDefinition{
          key + ".update",
          manifestPermission(key, "update"),
          OperationKind::Write,
          {reference("id", kInventoryCloses), internal(field("syncId", FieldKind::Text)),
           required(field("startDate", FieldKind::Date)),
           required(field("endDate", FieldKind::Date))},
          [](const Arguments& args, const OperationCall& call) {
            return updateInventoryCloseDraft(call.transaction, call.services,
                                             closeSyncId(call.transaction, args),
                                             args.text("startDate"), args.text("endDate"));
          }},
      OperationDefinition{key + ".review", manifestPermission(key, "update"), OperationKind::Write,
                          periodArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            const Period period = periodOf(call.transaction, args);
                            return reviewInventoryClose(call.transaction, call.services,
                                                        period.startDate, period.endDate);
                          }},
      OperationDefinition{key + ".approve", manifestPermission(key, "finalize"),
                          OperationKind::Write, closeArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return approveInventoryClose(call.transaction, call.services,
                                                         closeSyncId(call.transaction, args),
                                                         kConsoleApprover);
                          }},
      OperationDefinition{
          key + ".reopen",
          manifestPermission(key, "delete"),
          OperationKind::Write,
          {reference("id", kInventoryCloses), internal(field("syncId", FieldKind::Text)),
           required(field("reason", FieldKind::Text)),
           internal(field("actorSyncId", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return reopenInventoryClose(
                call.transaction, call.services,
                {closeSyncId(call.transaction, args), args.text("reason"),
                 args.optionalText("actorSyncId").value_or(kConsoleApprover),
                 resourcePermissionCheck(call.business)("accounting.inventory_method.change")});
          }},
      OperationDefinition{key + ".revise", manifestPermission(key, "update"), OperationKind::Write,
                          closeArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return reviseInventoryCloseReview(call.transaction, call.services,
                                                              closeSyncId(call.transaction, args));
                          }},
  };
  return table;
}

}  // namespace kestrova::app
