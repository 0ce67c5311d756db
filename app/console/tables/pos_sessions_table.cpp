// pos-sessions.*: opening and closing a register's cash session with counted cash, the session
// open on this installation, the list, expected cash and reconciliation.
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/printing_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/pos/pos_credit_note_drawers.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_sessions.h"
#include "app/printing/print_format.h"
#include "app/printing/session_report_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "pos-sessions";

OperationDefinition posSessionOperation(
    const std::string& name, const std::string& action, OperationKind kind,
    std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return catalogOperation(kKey, name, action, kind, std::move(arguments),
                          [run = std::move(run)](const Arguments& args, const OperationCall& call) {
                            return run(args, call, posContextOf(call));
                          });
}

Json requireSession(TransactionContext& tx, int64_t id) {
  const auto found = findPosSessionInTransaction(tx, id);
  if (!found)
    throw PosOperationError("session_not_found");
  return *found;
}

}  // namespace

ModuleTable posSessionsTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "pos";
  resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                     internal(readOnly(field("syncId", FieldKind::Text))),
                     required(reference("registerId", "pos-registers")),
                     required(field("openingCash", FieldKind::Records)),
                     field("note", FieldKind::Text),
                     readOnly(field("cashierName", FieldKind::Text)),
                     readOnly(instant(field("openedAt", FieldKind::Text))),
                     readOnly(status(choice("status", {}), {"open", "closed"})),
                     readOnly(field("closure", FieldKind::Object))};
  resource.listColumns = {"registerId", "cashierName", "openedAt", "status"};
  resource.filters = {"registerId"};
  resource.actions = {"open", "close", "active", "expected-cash", "drawer-refunds", "reconcile"};
  const ArgumentDefinition sessionId = required(reference("sessionId", kKey));

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      posSessionOperation(
          "open", "open", OperationKind::Write,
          {required(reference("registerId", "pos-registers")),
           required(field("openingCash", FieldKind::Records)), field("note", FieldKind::Text)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return openPosSessionInTransaction(
                call.transaction,
                {args.integer("registerId"), cashCounts(args, "openingCash"),
                 args.optionalText("note")},
                context, call.services);
          }),
      posSessionOperation(
          "close", "close", OperationKind::Write,
          {sessionId, required(field("closingCash", FieldKind::Records)),
           field("note", FieldKind::Text)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return closePosSessionInTransaction(
                call.transaction,
                {args.integer("sessionId"), cashCounts(args, "closingCash"),
                 args.optionalText("note")},
                context, call.services);
          }),
      posSessionOperation(
          "active", "view", OperationKind::Read, {},
          [](const Arguments&, const OperationCall& call, const PosContext& context) {
            return getActivePosSessionInTransaction(call.transaction, context).value_or(Json());
          }),
      posSessionOperation("get", "view", OperationKind::Read, {required(reference("id", kKey))},
                          [](const Arguments& args, const OperationCall& call, const PosContext&) {
                            return requireSession(call.transaction, args.integer("id"));
                          }),
      posSessionOperation(
          "list", "view", OperationKind::Read,
          {reference("registerId", "pos-registers"), field("limit", FieldKind::Integer),
           field("offset", FieldKind::Integer)},
          [](const Arguments& args, const OperationCall& call, const PosContext&) {
            const auto limit = args.optionalInteger("limit");
            return getPosSessionPageInTransaction(
                call.transaction, args.optionalInteger("registerId"),
                limit ? std::optional<int>(static_cast<int>(std::clamp<int64_t>(*limit, 1, 100)))
                      : std::nullopt,
                static_cast<int>(
                    std::clamp<int64_t>(args.optionalInteger("offset").value_or(0), 0, INT32_MAX)));
          }),
      posSessionOperation("expected-cash", "view", OperationKind::Read, {sessionId},
                          [](const Arguments& args, const OperationCall& call, const PosContext&) {
                            const Json session =
                                requireSession(call.transaction, args.integer("sessionId"));
                            return expectedPosCash(call.transaction, args.integer("sessionId"),
                                                   session["openingCash"]);
                          }),
      // The credit notes refunded in cash from the session's drawer (they count in its cash).
      posSessionOperation("drawer-refunds", "view", OperationKind::Read, {sessionId},
                          [](const Arguments& args, const OperationCall& call, const PosContext&) {
                            requireSession(call.transaction, args.integer("sessionId"));
                            return readCreditNoteDrawerSessions(call.transaction,
                                                                args.integer("sessionId"));
                          }),
      // What closing with these counts would record, before the cashier confirms it.
      posSessionOperation("count", "close", OperationKind::Read,
                          {sessionId, required(field("closingCash", FieldKind::Records))},
                          [](const Arguments& args, const OperationCall& call, const PosContext&) {
                            return previewPosSessionCloseInTransaction(
                                call.transaction, args.integer("sessionId"),
                                cashCounts(args, "closingCash"));
                          }),
      // The session's report on its register's printer; each print is a submission of its own.
      posSessionOperation(
          "print-report", "view", OperationKind::Read, {sessionId},
          [](const Arguments& args, const OperationCall& call, const PosContext&) {
            const Json session = requireSession(call.transaction, args.integer("sessionId"));
            const Json expected =
                session["closure"].is_object()
                    ? Json::array()
                    : expectedPosCash(call.transaction, session["id"], session["openingCash"]);
            const std::string locale = call.device.locale;
            const Json document = {
                {"schemaVersion", 1},
                {"receiptId", "session:" + session["syncId"].get<std::string>() + ":" +
                                  std::to_string(call.services.clock->nowMillis())},
                {"locale", locale},
                {"reference", ""},
                {"rows", receiptRowsToJson(
                             sessionReportRows(session, expected, locale, machineTimeZone()))}};
            printReceiptAfterCommit(call, session["registerSnapshot"].value("register_sync_id", ""),
                                    document);
            return Json();
          }),
      // Reconciling rebuilds derived rows of closed sessions: it needs the close permission.
      posSessionOperation("reconcile", "close", OperationKind::Write, {sessionId},
                          [](const Arguments& args, const OperationCall& call, const PosContext&) {
                            requireSession(call.transaction, args.integer("sessionId"));
                            return reconcilePosSessions(call.transaction,
                                                        {args.integer("sessionId")});
                          }),
  };
  return table;
}

}  // namespace kestrova::app
