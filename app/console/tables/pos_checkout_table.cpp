// pos-checkout.*: reviewing the difference the tenders leave, preparing a checkout from the
// selected cart's saved revision and the tenders, executing it (the sale, its invoice, payments,
// stock and receipt in one transaction), looking an attempt up and reading its receipt.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/pos_console.h"
#include "app/console/tables/printing_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_cart_summary.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_receipt_document.h"
#include "app/domain/pos/pos_sessions.h"
#include "app/domain/store/domain_services.h"
#include "app/printing/print_format.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "pos-checkout";

OperationDefinition checkoutOperation(
    const std::string& name, const std::string& action, OperationKind kind,
    std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run) {
  return cashierOperation(kKey, name, action, kind, std::move(arguments), std::move(run));
}

// The print document of a completed sale's receipt, with the register it was sold at.
std::pair<std::string, Json> receiptPrintDocument(const OperationCall& call,
                                                  const PosContext& context,
                                                  const std::string& checkoutKey) {
  const Json receipt = readPosReceipt(call.transaction, context, checkoutKey);
  const auto row = call.transaction.getFirstAsync("SELECT sync_id FROM pos_receipts WHERE id = ?",
                                                  {receipt.at("receiptId")});
  const std::string syncId = row ? row->at("sync_id").get<std::string>() : std::string();
  const Json& registerSnapshot = receipt.at("register");
  return {registerSnapshot.value("register_sync_id", ""),
          posSalePrintDocument(receipt, syncId, call.device.locale, machineTimeZone())};
}

Json execute(const Arguments& args, const OperationCall& call, const PosContext& context) {
  if (call.device.secureStorage == nullptr)
    throw PosOperationError("numbering_setup_required");
  PaymentDocumentSettlement settlement(call.services);
  InventoryDocumentStock stock(call.services);
  PosSaleEnvironment environment;
  environment.documents = {&stock, &settlement};
  environment.numbering = std::make_shared<SecureNumberingStorage>(*call.device.secureStorage);
  const Json result = executePosSaleInTransaction(
      call.transaction, context, args.text("checkoutKey"), call.services, environment);
  // The register's printer prints the receipt once the sale has committed.
  const auto [registerId, document] = receiptPrintDocument(call, context, args.text("checkoutKey"));
  printSaleAfterCommit(call, registerId, document);
  return result;
}

}  // namespace

ModuleTable posCheckoutTable() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "pos";
  resource.fields = {required(field("checkoutKey", FieldKind::Text)),
                     readOnly(status(field("status", FieldKind::Text),
                                     {"prepared", "uncertain", "failed", "completed"})),
                     readOnly(field("intent", FieldKind::Object)),
                     readOnly(field("result", FieldKind::Object))};
  resource.listColumns = {"checkoutKey", "status"};
  resource.actions = {"review",        "prepare",        "execute", "lookup", "receipt",
                      "print-receipt", "record-failure", "recover", "cancel"};
  const std::vector<ArgumentDefinition> byKey = {required(field("checkoutKey", FieldKind::Text))};

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      checkoutOperation(
          "prepare", "sell", OperationKind::Write,
          {required(field("cartId", FieldKind::Text)),
           required(field("cartRevision", FieldKind::Integer)),
           required(field("content", FieldKind::Object)),
           required(field("terms", FieldKind::Object)), field("checkoutKey", FieldKind::Text)},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return preparePosCheckoutInTransaction(
                call.transaction, context,
                {args.text("cartId"), args.integer("cartRevision"),
                 args.optionalText("checkoutKey"), args.value("content"), args.value("terms")},
                call.services);
          }),
      // What the tenders leave open at the day's rates, for the cashier to accept.
      checkoutOperation(
          "review", "sell", OperationKind::Read,
          {required(field("cartId", FieldKind::Text)),
           required(field("cartRevision", FieldKind::Integer)),
           required(field("content", FieldKind::Object)),
           required(field("terms", FieldKind::Object))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return reviewPosCheckoutInTransaction(
                call.transaction, context,
                {args.text("cartId"), args.integer("cartRevision"), std::nullopt,
                 args.value("content"), args.value("terms")},
                call.services);
          }),
      // The change of the tenders typed so far, from the session's counted accounts, at the
      // day's rates.
      checkoutOperation(
          "quote", "sell", OperationKind::Read,
          {required(field("content", FieldKind::Object)),
           required(field("tenders", FieldKind::Records))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            const auto session = getActivePosSessionInTransaction(call.transaction, context);
            if (!session)
              throw PosOperationError("checkout_session_unavailable");
            return quotePosTenders(call.transaction, args.value("content"), args.value("tenders"),
                                   (*session)["openingCash"],
                                   getCurrencySettings(call.transaction).baseCurrency,
                                   nowIso(call.services).substr(0, 10));
          }),
      checkoutOperation("execute", "sell", OperationKind::Write, byKey, execute),
      // The receipt on the register's printer at the cashier's request: the original if it was
      // never sent, else a reprint marked as a copy.
      checkoutOperation(
          "print-receipt", "view", OperationKind::Read, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            const auto [registerId, document] =
                receiptPrintDocument(call, context, args.text("checkoutKey"));
            printReceiptAfterCommit(call, registerId, document);
            return Json();
          }),
      checkoutOperation(
          "record-failure", "sell", OperationKind::Write,
          {required(field("checkoutKey", FieldKind::Text)),
           required(choice("status", {"uncertain", "failed"})),
           required(field("failureCode", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return recordPosCheckoutFailureInTransaction(
                call.transaction, context, args.text("checkoutKey"), args.text("status"),
                args.text("failureCode"));
          }),
      checkoutOperation(
          "recover", "sell", OperationKind::Recovery, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return resolvePosCheckoutAfterRecovery(call.transaction, context,
                                                   args.text("checkoutKey"));
          }),
      checkoutOperation(
          "cancel", "sell", OperationKind::Write, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return cancelPosCheckoutInTransaction(call.transaction, context,
                                                  args.text("checkoutKey"), call.services);
          }),
      checkoutOperation("lookup", "view", OperationKind::Read, byKey,
                        [](const Arguments& args, const OperationCall& call, const PosContext&) {
                          return lookupPosCheckoutInTransaction(call.transaction,
                                                                args.text("checkoutKey"));
                        }),
      checkoutOperation(
          "receipt", "view", OperationKind::Read, byKey,
          [](const Arguments& args, const OperationCall& call, const PosContext& context) {
            return readPosReceipt(call.transaction, context, args.text("checkoutKey"));
          }),
  };
  return table;
}

}  // namespace kestrova::app
