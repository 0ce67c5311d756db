// payments.*: payments (list, get, create, update a draft, submit, cancel, archive) and their
// allocations to documents (allocate, unallocate, allocation-actions), through the payments
// module's own rules.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/payment_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/accepted_differences.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_credit_note_drawers.h"

namespace kestrova::app {
namespace {

// Exposes payments, their allocations to documents and the settlement of small differences to the
// console. Readers turn arguments into typed requests without touching the database; handlers then
// complete them, for example with the base currency, and call the payments module inside the
// transaction. Results are shaped by paymentJson, allocationJson and actionJson. Settling a
// difference takes two calls: review-settlement answers a difference and a snapshot, and
// accept-difference sends both back with the tenders.
constexpr const char* kKey = "payments";
const std::vector<std::string> kDirections = {"inflow", "outflow"};
const std::vector<std::string> kMethods = {"cash", "bank", "wallet", "other"};
// The document kinds that allocate, review-settlement and accept-difference accept as a target; a
// new kind added here becomes available to all three.
const std::vector<std::string> kTargets = {"invoice", "bill", "credit_note", "debit_note"};

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      readOnly(field("paymentNumber", FieldKind::Text)),
      reference("partyId", "customers"),
      reference("treasuryItemId", "treasury-items"),
      reference("moneyAccountId", "money-accounts"),
      required(choice("direction", kDirections)),
      required(money(field("amount", FieldKind::Text), "currency")),
      readOnly(moneyMinor(field("amountMinor", FieldKind::Integer), "currency")),
      required(field("currency", FieldKind::Currency)),
      rate(field("exchangeRate", FieldKind::Text)),
      choice("paymentMethod", kMethods),
      required(field("paidAt", FieldKind::Text)),
      field("notes", FieldKind::Text),
      choice("partyPostingTreatment", {"advance"}),
      withDefault(field("draft", FieldKind::Boolean), false),
      status(readOnly(field("status", FieldKind::Text)), {"draft", "posted", "voided"}),
      readOnly(lines(
          field("allocations", FieldKind::Records),
          {choice("targetKind", {"invoice", "bill", "credit_note", "debit_note"}),
           internal(field("targetId", FieldKind::Integer)),
           field("targetCurrency", FieldKind::Currency),
           moneyMinor(field("allocatedTargetAmountMinor", FieldKind::Integer), "targetCurrency"),
           field("effectiveDate", FieldKind::Date)})),
  };
  for (FieldDefinition& typed : resource.fields) {
    if (typed.name == "amount")
      typed.inRecord = false;  // the record shows the stored amountMinor
  }
  resource.listColumns = {"paymentNumber", "partyId",  "direction",
                          "amountMinor",   "currency", "status"};
  resource.nameField = "paymentNumber";
  resource.screen = "payment";
  resource.actionPresentation = {{"cancel", true, true}};
  resource.filters = {"partyId", "direction", "page"};
  resource.actions = {"allocate", "unallocate", "cancel", "submit", "archive"};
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
  input.exchangeRate = args.optionalText("exchangeRate");
  input.paymentMethod = args.optionalText("paymentMethod").value_or("cash");
  input.paidAt = args.text("paidAt");
  input.notes = args.optionalText("notes");
  input.partyPostingTreatment = args.optionalText("partyPostingTreatment");
  input.docstatus = args.boolean("draft", false) ? 0 : 1;
  return input;
}

// Keeps the id beside the input, because PaymentInput is shared with create, where no payment
// exists yet.
struct PaymentUpdate {
  int64_t id = 0;
  PaymentInput input;
};

// Tenders against a document, and (to accept) the difference and snapshot its review showed.
struct TenderCall {
  std::string targetKind;
  int64_t targetId = 0;
  Json tenders;
  SettlementAcceptance acceptance;
  std::optional<std::string> paidAt;  // accepting: when the payments were made
};

// Separates what is allocated from how the action is recorded: the options hold the optional key
// and date.
struct AllocationCall {
  AllocationRequest request;
  AllocationActionOptions options;
};

// Here "id" is the payment and targetId the document it is applied to.
AllocationRequest readAllocation(const Arguments& args) {
  AllocationRequest request;
  request.paymentId = args.integer("id");
  request.targetKind = args.text("targetKind");
  request.targetId = args.integer("targetId");
  // The amount is in minor units of the document's currency, so 99.97 with two decimals is sent as
  // 9997. The amount on the payment's side is separate and optional, because the two currencies
  // may differ; when it is not sent it stays empty for saveAllocation to deal with.
  request.allocatedTargetUnits = args.integer("amountMinor");
  request.allocatedPaymentUnits = args.optionalInteger("paymentAmountMinor");
  // The rate is converted only when given. Without it settlementRate stays unset, so the
  // allocation code can tell that no rate was agreed.
  if (const std::optional<std::string> rate = args.optionalText("settlementRate"))
    request.settlementRate = decimalRatio(*rate);
  return request;
}

// Reader for the operations that need only a payment id: get, submit, cancel and archive.
int64_t readId(const Arguments& args) {
  return args.integer("id");
}

AllocationRemoval readRemoval(const Arguments& args) {
  // The values follow the field order of AllocationRemoval. A missing key or date stays empty,
  // while a missing reason becomes an empty text.
  return {args.integer("allocationId"), args.optionalText("key"), args.optionalText("date"),
          args.optionalText("reason").value_or("")};
}

// Shows the record of one allocation action. partyId may be empty and is then null, and the
// payload is passed through as it is.
Json actionJson(const AllocationAction& action) {
  return {{"id", action.id},
          {"syncId", action.syncId},
          {"kind", action.kind},
          {"partyId", optionalJson(action.partyId)},
          {"direction", action.direction},
          {"effectiveDate", action.effectiveDate},
          {"status", action.status},
          {"payload", action.payload}};
}

TenderCall readTenders(const Arguments& args) {
  TenderCall call{args.text("targetKind"), args.integer("targetId"), args.value("tenders"), {}, {}};
  if (args.has("snapshot"))
    call.acceptance = {args.integer("difference"), args.text("snapshot")};
  call.paidAt = args.optionalText("paidAt");
  return call;
}

// Tender rows as cash documents take them ({"amount": "99.97", "moneyAccountId": 1, ...}), their
// currency defaulting to the base currency.
std::vector<CashTender> tendersOf(const OperationCall& call, const Json& rows) {
  CashSettlementRequest defaults;
  // Settlement currency and base currency are set to the same value, so a tender row that names no
  // currency is taken in the base currency. With base currency EUR, a row holding only an amount
  // of "99.97" means 99.97 EUR. Review and accept both come through here, so the same rows are
  // understood the same way in both calls.
  defaults.currency = getCurrencySettings(call.transaction).baseCurrency;
  defaults.baseCurrency = defaults.currency;
  return cashTendersFromJson(rows, defaults);
}

// The fields a payment is entered with (create, and update of a draft).
std::vector<ArgumentDefinition> paymentArguments() {
  return {reference("partyId", "customers"),
          reference("treasuryItemId", "treasury-items"),
          reference("moneyAccountId", "money-accounts"),
          required(choice("direction", kDirections)),
          required(money(field("amount", FieldKind::Text), "currency")),
          required(field("currency", FieldKind::Currency)),
          field("baseCurrency", FieldKind::Currency),
          rate(field("exchangeRate", FieldKind::Text)),
          choice("paymentMethod", kMethods),
          required(field("paidAt", FieldKind::Text)),
          field("notes", FieldKind::Text),
          choice("partyPostingTreatment", {"advance"}),
          field("draft", FieldKind::Boolean)};
}

// A payment that refunds a credit note in cash may have come out of an open drawer (or, voided or
// archived, gone back into it): the drawer's expected cash follows it.
Json withDrawerRefunds(const OperationCall& call, const Payment& payment) {
  applyCreditNoteDrawers(call.transaction, payment.id);
  return paymentJson(payment);
}

}  // namespace

// The console's view of a payment, also used by the payment-matching table. paymentNumber is null
// until the payment has a sequence, so callers must not rely on a number being there. Amounts are
// whole minor units and the exchange rate keeps its stored form. Empty optionals become null, so
// every key is present in every answer.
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
          {"archivedAt", optionalJson(payment.archivedAt)},
          {"partyPostingTreatment", optionalJson(payment.partyPostingTreatment)},
          {"draft", payment.docstatus == 0}};
}

Json allocationJson(const PaymentAllocation& allocation) {
  return {{"id", allocation.id},
          {"syncId", allocation.syncId},
          {"paymentId", allocation.paymentId != 0 ? Json(allocation.paymentId) : Json()},
          {"creditNoteId", optionalJson(allocation.creditNoteId)},
          {"debitNoteId", optionalJson(allocation.debitNoteId)},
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
          {"settlementKind", allocation.settlementKind},
          {"effectiveDate", optionalJson(allocation.effectiveDate)},
          {"actionSyncId", optionalJson(allocation.actionSyncId)}};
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
      operation<PaymentInput>("payments.create", manifestPermission(kKey, "create"),
                              OperationKind::Write, paymentArguments(), readPayment,
                              [](const OperationCall& call, const PaymentInput& read) {
                                return withDrawerRefunds(
                                    call, createPaymentInTransaction(call.transaction, read,
                                                                     call.services));
                              }),
      operation<PaymentUpdate>(
          "payments.update", manifestPermission(kKey, "update"), OperationKind::Write,
          [&] {
            std::vector<ArgumentDefinition> arguments = paymentArguments();
            arguments.insert(arguments.begin(), id);
            return arguments;
          }(),
          [](const Arguments& args) {
            return PaymentUpdate{args.integer("id"), readPayment(args)};
          },
          [](const OperationCall& call, const PaymentUpdate& update) {
            return withDrawerRefunds(call, updatePaymentInTransaction(call.transaction, update.id,
                                                                      update.input, call.services));
          }),
      operation<int64_t>("payments.submit", manifestPermission(kKey, "submit"),
                         OperationKind::Write, {id}, readId,
                         [](const OperationCall& call, const int64_t& paymentId) {
                           return withDrawerRefunds(
                               call, submitPayment(call.transaction, paymentId, call.services));
                         }),
      operation<int64_t>(
          "payments.cancel", manifestPermission(kKey, "cancel"), OperationKind::Write, {id}, readId,
          [](const OperationCall& call, const int64_t& paymentId) {
            return withDrawerRefunds(
                call, voidPaymentInTransaction(call.transaction, paymentId, call.services));
          }),
      operation<int64_t>("payments.archive", manifestPermission(kKey, "delete"),
                         OperationKind::Write, {id}, readId,
                         [](const OperationCall& call, const int64_t& paymentId) {
                           return withDrawerRefunds(
                               call, archivePaymentInTransaction(call.transaction, paymentId,
                                                                 call.services));
                         }),
      operation<AllocationCall>(
          "payments.allocate", manifestPermission(kKey, "allocate"), OperationKind::Write,
          {id, required(choice("targetKind", kTargets)),
           required(field("targetId", FieldKind::Integer)),
           required(field("amountMinor", FieldKind::Integer)),
           field("paymentAmountMinor", FieldKind::Integer),
           field("settlementRate", FieldKind::Text), field("key", FieldKind::Text),
           field("date", FieldKind::Text)},
          [](const Arguments& args) {
            return AllocationCall{readAllocation(args),
                                  {args.optionalText("key"), args.optionalText("date")}};
          },
          [](const OperationCall& call, const AllocationCall& allocation) {
            const AllocationAction action = saveAllocation(call.transaction, allocation.request,
                                                           allocation.options, call.services);
            applyCreditNoteDrawers(call.transaction, allocation.request.paymentId);
            Json json = allocationJson(requireAllocationWrittenBy(call.transaction, action.syncId));
            json["actionSyncId"] = action.syncId;
            return json;
          }),
      operation<AllocationRemoval>(
          "payments.unallocate", manifestPermission(kKey, "unallocate"), OperationKind::Write,
          {required(field("allocationId", FieldKind::Integer)), field("reason", FieldKind::Text),
           field("date", FieldKind::Text), field("key", FieldKind::Text)},
          readRemoval,
          [](const OperationCall& call, const AllocationRemoval& removal) {
            const AllocationAction action =
                removeAllocation(call.transaction, removal, call.services);
            return Json{{"removed", removal.allocationId}, {"actionSyncId", action.syncId}};
          }),
      operation<TenderCall>(
          "payments.review-settlement", manifestPermission(kKey, "view"), OperationKind::Read,
          {required(choice("targetKind", kTargets)),
           required(field("targetId", FieldKind::Integer)),
           required(field("tenders", FieldKind::Records))},
          readTenders,
          [](const OperationCall& call, const TenderCall& tenders) {
            const SettlementReview review =
                reviewTenderSettlement(call.transaction, tenders.targetKind, tenders.targetId,
                                       tendersOf(call, tenders.tenders));
            return Json{{"difference", review.difference}, {"snapshot", review.snapshot}};
          }),
      operation<TenderCall>(
          "payments.accept-difference", manifestPermission(kKey, "allocate"), OperationKind::Write,
          {required(choice("targetKind", kTargets)),
           required(field("targetId", FieldKind::Integer)),
           required(field("tenders", FieldKind::Records)),
           required(field("difference", FieldKind::Integer)),
           required(field("snapshot", FieldKind::Text)), field("paidAt", FieldKind::Text)},
          readTenders,
          [](const OperationCall& call, const TenderCall& tenders) {
            Json payments = Json::array();
            for (const int64_t id :
                 acceptSettlementDifference(call.transaction, tenders.targetKind, tenders.targetId,
                                            tendersOf(call, tenders.tenders), tenders.acceptance,
                                            call.services, tenders.paidAt))
              payments.push_back(paymentJson(requirePayment(call.transaction, id)));
            return Json{{"payments", payments}};
          }),
      operation<std::pair<std::optional<int64_t>, int64_t>>(
          "payments.allocation-actions", manifestPermission(kKey, "view"), OperationKind::Read,
          {reference("partyId", "customers"), field("page", FieldKind::Integer)},
          [](const Arguments& args) {
            return std::pair(args.optionalInteger("partyId"),
                             args.optionalInteger("page").value_or(0));
          },
          [](const OperationCall& call, const std::pair<std::optional<int64_t>, int64_t>& query) {
            Json rows = Json::array();
            for (const AllocationAction& action :
                 listAllocationActions(call.transaction, query.first, query.second))
              rows.push_back(actionJson(action));
            return rows;
          }),
  };
  return table;
}

}  // namespace kestrova::app
