// pos-returns.*: saving a return draft against a completed sale, preparing it into an intent,
// executing it (credit note, refunds, returned stock and the return receipt in one transaction,
// the receipt printed on the register's printer after the commit), looking an intent up,
// cancelling an uncompleted one after a recovery, reading the return receipt and printing it again.
#include <string>
#include <utility>

#include "app/console/tables/domain_call.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/printing_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_return_document.h"
#include "app/domain/pos/pos_returns.h"
#include "app/printing/print_format.h"

namespace kestrova::app {
namespace {

constexpr const char* kReturnsKey = "pos-returns";

OperationDefinition returnOperation(
    const std::string& name, const std::string& action, OperationKind kind,
    std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return cashierOperation(kReturnsKey, name, action, kind, std::move(arguments), std::move(run));
}

// The completed return's receipt as its print document, with the register that prints it.
std::pair<std::string, Json> returnPrintDocument(const OperationCall& call,
                                                 const PosContext& context,
                                                 const std::string& key) {
  const Json receipt = readPosReturnReceipt(call.transaction, context, key);
  const auto row = call.transaction.getFirstAsync(
      "SELECT sync_id FROM pos_return_receipts WHERE id = ?", {receipt.at("receiptId")});
  const std::string syncId = row ? row->at("sync_id").get<std::string>() : std::string();
  return {receipt.at("register").value("register_sync_id", ""),
          posReturnPrintDocument(receipt, syncId, call.device.locale, machineTimeZone())};
}

Json executeReturn(const Arguments& args, const OperationCall& call, const PosContext& context) {
  if (call.device.secureStorage == nullptr)
    throw PosOperationError("numbering_setup_required");
  PaymentDocumentSettlement settlement(call.services);
  InventoryDocumentStock stock(call.services);
  PosReturnEnvironment environment;
  environment.documents = {&stock, &settlement};
  environment.numbering = std::make_shared<SecureNumberingStorage>(*call.device.secureStorage);
  const std::string key = args.text("operationKey");
  const Json result = executePosReturn(call.transaction, context, key, call.services, environment);
  // The register's printer prints the return receipt once the return has committed.
  auto [registerId, document] = returnPrintDocument(call, context, key);
  printSaleAfterCommit(call, registerId, std::move(document));
  return result;
}

}  // namespace

ModuleTable posReturnsTable() {
  ResourceDefinition resource;
  resource.key = kReturnsKey;
  resource.module = "pos";
  resource.fields = {
      required(field("operationKey", FieldKind::Text)), readOnly(field("status", FieldKind::Text)),
      readOnly(field("intent", FieldKind::Object)), readOnly(field("result", FieldKind::Object))};
  resource.listColumns = {"operationKey", "status"};
  resource.actions = {"sale",   "draft",  "prepare", "execute",
                      "lookup", "cancel", "receipt", "print-receipt"};
  const std::vector<ArgumentDefinition> byKey = {required(field("operationKey", FieldKind::Text))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      // The sale a customer brings back, found by the reference on its receipt.
      returnOperation(
          "sale", "view", OperationKind::Read, {required(field("reference", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call, const PosContext&) {
            return findPosReturnSaleByReference(call.transaction, args.text("reference"));
          }),
      returnOperation(
          "draft", "refund", OperationKind::Write,
          {required(field("saleSyncId", FieldKind::Text)),
           required(field("sessionId", FieldKind::Integer)), field("draftId", FieldKind::Text),
           field("revision", FieldKind::Integer), required(field("selection", FieldKind::Records))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return savePosReturnDraft(
                call.transaction, context,
                {args.text("saleSyncId"), args.integer("sessionId"), args.optionalText("draftId"),
                 args.optionalInteger("revision").value_or(0), args.value("selection")},
                call.services);
          }),
      returnOperation(
          "prepare", "refund", OperationKind::Write,
          {required(field("draftId", FieldKind::Text)),
           required(field("revision", FieldKind::Integer))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return preparePosReturn(call.transaction, context, args.text("draftId"),
                                    args.integer("revision"), call.services);
          }),
      returnOperation("execute", "refund", OperationKind::Write, byKey, executeReturn),
      returnOperation("lookup", "view", OperationKind::Read, byKey,
                      [](const Arguments& args, const OperationCall& call, const PosContext&) {
                        return lookupPosReturn(call.transaction, args.text("operationKey"));
                      }),
      returnOperation(
          "cancel", "refund", OperationKind::Recovery, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return cancelPosReturnAfterRecovery(call.transaction, context,
                                                args.text("operationKey"));
          }),
      returnOperation(
          "receipt", "view", OperationKind::Read, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return readPosReturnReceipt(call.transaction, context, args.text("operationKey"));
          }),
      // The return receipt on the register's printer at the cashier's request: the original if
      // it was never sent, else a reprint marked as a copy.
      returnOperation(
          "print-receipt", "view", OperationKind::Read, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            auto [registerId, document] =
                returnPrintDocument(call, context, args.text("operationKey"));
            printReceiptAfterCommit(call, registerId, std::move(document));
            return Json();
          }),
  };
  return table;
}

}  // namespace kestrova::app
