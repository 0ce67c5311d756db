// payments.*: payments (list, get, create, submit, cancel) and their allocations to documents
// (allocate, unallocate), through the payments module's own rules.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/payment_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "payments";
const std::vector<std::string> kDirections = {"inflow", "outflow"};
const std::vector<std::string> kMethods = {"cash", "bank", "wallet", "other"};
const std::vector<std::string> kTargets = {"invoice", "bill", "credit_note", "debit_note"};

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      readOnly(field("id", FieldKind::Integer)),
      readOnly(field("paymentNumber", FieldKind::Text)),
      reference("partyId", "customers"),
      field("treasuryItemId", FieldKind::Integer),
      reference("moneyAccountId", "money-accounts"),
      required(choice("direction", kDirections)),
      required(field("amount", FieldKind::Text)),
      required(field("currency", FieldKind::Currency)),
      field("exchangeRate", FieldKind::Text),
      choice("paymentMethod", kMethods),
      required(field("paidAt", FieldKind::Text)),
      field("notes", FieldKind::Text),
      choice("partyPostingTreatment", {"advance"}),
      field("draft", FieldKind::Boolean),
      readOnly(field("status", FieldKind::Text)),
  };
  resource.listColumns = {"paymentNumber", "direction", "amount", "currency", "status"};
  resource.filters = {"partyId", "direction", "page"};
  resource.actions = {"allocate", "unallocate", "cancel", "submit"};
  return resource;
}

PaymentInput readPayment(const Arguments& args) {
  PaymentInput input;
  input.partyId = args.optionalInteger("partyId");
  input.treasuryItemId = args.optionalInteger("treasuryItemId");
  input.moneyAccountId = args.optionalInteger("moneyAccountId");
  input.direction = args.text("direction");
  input.amount = args.text("amount");
  input.currency = args.text("currency");
  input.baseCurrency = args.optionalText("baseCurrency").value_or("");
  input.exchangeRate = args.optionalText("exchangeRate").value_or("1");
  input.paymentMethod = args.optionalText("paymentMethod").value_or("cash");
  input.paidAt = args.text("paidAt");
  input.notes = args.optionalText("notes");
  input.partyPostingTreatment = args.optionalText("partyPostingTreatment");
  input.docstatus = args.boolean("draft", false) ? 0 : 1;
  return input;
}

AllocationRequest readAllocation(const Arguments& args) {
  AllocationRequest request;
  request.paymentId = args.integer("id");
  request.targetKind = args.text("targetKind");
  request.targetId = args.integer("targetId");
  request.allocatedTargetUnits = args.integer("amountMinor");
  request.allocatedPaymentUnits = args.optionalInteger("paymentAmountMinor");
  if (const std::optional<std::string> rate = args.optionalText("settlementRate"))
    request.settlementRate = decimalRatio(*rate);
  return request;
}

int64_t readId(const Arguments& args) {
  return args.integer("id");
}

}  // namespace

Json paymentJson(const Payment& payment) {
  return {{"id", payment.id},
          {"syncId", payment.syncId},
          {"paymentNumber", payment.sequence ? Json(payment.number) : Json()},
          {"partyId", optionalJson(payment.partyId)},
          {"treasuryItemId", optionalJson(payment.treasuryItemId)},
          {"moneyAccountId", payment.moneyAccountId},
          {"direction", payment.direction},
          {"amountMinor", payment.amountUnits},
          {"currency", payment.currency},
          {"baseCurrency", payment.baseCurrency},
          {"exchangeRate", payment.exchangeRate},
          {"baseAmountMinor", payment.baseAmountUnits},
          {"paymentMethod", payment.paymentMethod},
          {"paidAt", payment.paidAt},
          {"notes", optionalJson(payment.notes)},
          {"referenceKind", optionalJson(payment.referenceKind)},
          {"referenceId", optionalJson(payment.referenceId)},
          {"status", payment.status},
          {"voidedAt", optionalJson(payment.voidedAt)},
          {"partyPostingTreatment", optionalJson(payment.partyPostingTreatment)},
          {"draft", payment.docstatus == 0}};
}

Json allocationJson(const PaymentAllocation& allocation) {
  return {{"id", allocation.id},
          {"syncId", allocation.syncId},
          {"paymentId", allocation.paymentId},
          {"targetKind", allocation.targetKind},
          {"targetId", allocation.targetId},
          {"targetCurrency", allocation.targetCurrency},
          {"allocatedTargetAmountMinor", allocation.allocatedTargetUnits},
          {"paymentCurrency", allocation.paymentCurrency},
          {"allocatedPaymentAmountMinor", allocation.allocatedPaymentUnits},
          {"targetBaseAmountMinor", allocation.targetBaseUnits},
          {"paymentBaseAmountMinor", allocation.paymentBaseUnits},
          {"fxGainLossBaseAmountMinor", allocation.fxGainLossBaseUnits},
          {"roundingBaseAmountMinor", allocation.roundingBaseUnits},
          {"settlementKind", allocation.settlementKind}};
}

ModuleTable paymentsTable() {
  ModuleTable table;
  table.resource = definition();
  const ArgumentDefinition id = required(reference("id", kKey));
  table.operations = {
      operation<PaymentQuery>(
          "payments.list", manifestPermission(kKey, "list"), OperationKind::Read,
          {reference("partyId", "customers"), choice("direction", kDirections),
           field("page", FieldKind::Integer)},
          [](const Arguments& args) {
            return PaymentQuery{args.optionalInteger("partyId"), args.optionalText("direction"),
                                true, args.optionalInteger("page").value_or(0)};
          },
          [](const OperationCall& call, const PaymentQuery& query) {
            Json rows = Json::array();
            for (const Payment& payment : listPayments(call.transaction, query))
              rows.push_back(paymentJson(payment));
            return rows;
          }),
      operation<int64_t>("payments.get", manifestPermission(kKey, "view"), OperationKind::Read,
                         {id}, readId,
                         [](const OperationCall& call, const int64_t& paymentId) {
                           Json json = paymentJson(requirePayment(call.transaction, paymentId));
                           Json allocations = Json::array();
                           for (const PaymentAllocation& allocation :
                                activeAllocationsOfPayment(call.transaction, paymentId))
                             allocations.push_back(allocationJson(allocation));
                           json["allocations"] = allocations;
                           return json;
                         }),
      operation<PaymentInput>(
          "payments.create", manifestPermission(kKey, "create"), OperationKind::Write,
          {reference("partyId", "customers"), field("treasuryItemId", FieldKind::Integer),
           reference("moneyAccountId", "money-accounts"),
           required(choice("direction", kDirections)), required(field("amount", FieldKind::Text)),
           required(field("currency", FieldKind::Currency)),
           field("baseCurrency", FieldKind::Currency), field("exchangeRate", FieldKind::Text),
           choice("paymentMethod", kMethods), required(field("paidAt", FieldKind::Text)),
           field("notes", FieldKind::Text), choice("partyPostingTreatment", {"advance"}),
           field("draft", FieldKind::Boolean)},
          readPayment,
          [](const OperationCall& call, const PaymentInput& read) {
            PaymentInput input = read;
            if (input.baseCurrency.empty())
              input.baseCurrency = getCurrencySettings(call.transaction).baseCurrency;
            return paymentJson(createPaymentInTransaction(call.transaction, input, call.services));
          }),
      operation<int64_t>(
          "payments.submit", manifestPermission(kKey, "submit"), OperationKind::Write, {id}, readId,
          [](const OperationCall& call, const int64_t& paymentId) {
            return paymentJson(submitPayment(call.transaction, paymentId, call.services));
          }),
      operation<int64_t>("payments.cancel", manifestPermission(kKey, "cancel"),
                         OperationKind::Write, {id}, readId,
                         [](const OperationCall& call, const int64_t& paymentId) {
                           return paymentJson(voidPaymentInTransaction(call.transaction, paymentId,
                                                                       call.services));
                         }),
      operation<AllocationRequest>("payments.allocate", manifestPermission(kKey, "allocate"),
                                   OperationKind::Write,
                                   {id, required(choice("targetKind", kTargets)),
                                    required(field("targetId", FieldKind::Integer)),
                                    required(field("amountMinor", FieldKind::Integer)),
                                    field("paymentAmountMinor", FieldKind::Integer),
                                    field("settlementRate", FieldKind::Text)},
                                   readAllocation,
                                   [](const OperationCall& call, const AllocationRequest& request) {
                                     return allocationJson(createPaymentAllocation(
                                         call.transaction, request, call.services));
                                   }),
      operation<int64_t>(
          "payments.unallocate", manifestPermission(kKey, "unallocate"), OperationKind::Write,
          {required(field("allocationId", FieldKind::Integer))},
          [](const Arguments& args) { return args.integer("allocationId"); },
          [](const OperationCall& call, const int64_t& allocationId) {
            removePaymentAllocation(call.transaction, allocationId, call.services);
            return Json{{"removed", allocationId}};
          }),
  };
  return table;
}

}  // namespace kestrova::app
