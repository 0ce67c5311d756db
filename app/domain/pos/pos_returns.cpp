#include "app/domain/pos/pos_returns.h"

#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "app/domain/documents/document_settlement.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/cash_documents.h"
#include "app/domain/payments/pos_payment_projections.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_checkout_rates.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_returns_aggregate.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sessions.h"
#include "base/canonical_json.h"
#include "base/js_number.h"
#include "base/random.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

[[noreturn]] void refuseReturn(const char* code) {
  throw PosOperationError(code);
}

int64_t returnPostingStep(const std::string& currency) {
  int64_t step = 1;
  for (int digit = postingPrecision(currency); digit < kMoneyStorageDecimals; ++digit)
    step *= 10;
  return step;
}

// A quantity as the exact decimal it prints as, so that 0.1 + 0.2 of a line sold as 0.3 is the
// whole line rather than a binary near-miss.
mpq_class exactQuantity(double quantity) {
  const std::string text = formatJsNumber(quantity);
  const size_t exponentAt = text.find('e');
  std::string digits = text.substr(0, exponentAt);
  long exponent = exponentAt == std::string::npos ? 0 : std::stol(text.substr(exponentAt + 1));
  const size_t point = digits.find('.');
  if (point != std::string::npos) {
    exponent -= static_cast<long>(digits.size() - point - 1);
    digits.erase(point, 1);
  }
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(std::labs(exponent)));
  mpq_class value(mpz_class(digits), 1);
  if (exponent < 0)
    value /= mpq_class(power);
  else
    value *= mpq_class(power);
  value.canonicalize();
  return value;
}

// A cumulative quantity as the cashier's arithmetic sees it: rounded to 15 significant digits.
double roundedQuantity(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtod(text, nullptr);
}

int64_t toInt64(const mpz_class& value) {
  if (!value.fits_slong_p())
    refuseReturn("return_amount_exceeded");
  return value.get_si();
}

// round(amount × part ÷ whole) to the step, half up (amount ≥ 0).
int64_t roundedShare(int64_t amount, const mpq_class& part, const mpq_class& whole, int64_t step) {
  const mpq_class steps = mpq_class(amount / step) * part / whole;
  mpz_class doubled = steps.get_num() * 2 + steps.get_den();
  mpz_class halfUp;
  mpz_fdiv_q(halfUp.get_mpz_t(), doubled.get_mpz_t(), mpz_class(steps.get_den() * 2).get_mpz_t());
  return toInt64(halfUp) * step;
}

// floor(amount × part ÷ whole) to the step (amount ≥ 0).
int64_t flooredShare(int64_t amount, int64_t part, int64_t whole, int64_t step) {
  if (whole <= 0)
    return 0;
  const mpz_class scaled = mpz_class(static_cast<long>(amount / step)) * static_cast<long>(part);
  mpz_class floored;
  mpz_fdiv_q(floored.get_mpz_t(), scaled.get_mpz_t(),
             mpz_class(static_cast<long>(whole)).get_mpz_t());
  return toInt64(floored) * step;
}

int64_t memberMinor(const Json& object, const std::string& key, const char* member) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_object())
    return 0;
  return found->value(member, int64_t{0});
}

double memberQuantity(const Json& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_object())
    return 0;
  return found->value("quantity", 0.0);
}

// The selection checked: 1 to 500 distinct lines of the sale, each quantity a finite number > 0.
std::map<std::string, double> selectedQuantities(const Json& sale, const Json& selection) {
  if (!selection.is_array() || selection.empty() || selection.size() > kMaxPosReturnLines)
    refuseReturn("checkout_invalid_content");
  std::set<std::string> known;
  for (const Json& line : sale["lines"])
    known.insert(line["lineId"].get<std::string>());
  std::map<std::string, double> chosen;
  for (const Json& entry : selection) {
    if (!entry.is_object() || !entry.contains("lineId") || !entry["lineId"].is_string() ||
        !entry.contains("quantity") || !entry["quantity"].is_number())
      refuseReturn("checkout_invalid_content");
    const double quantity = entry["quantity"].get<double>();
    const std::string lineId = entry["lineId"];
    if (!std::isfinite(quantity) || quantity <= 0 || known.count(lineId) == 0 ||
        !chosen.emplace(lineId, quantity).second)
      refuseReturn("checkout_invalid_content");
  }
  return chosen;
}

// trunc(amount × part ÷ whole) for a signed amount (whole > 0).
int64_t truncatedShare(int64_t amount, int64_t part, int64_t whole) {
  if (whole <= 0)
    return 0;
  mpz_class share = mpz_class(static_cast<long>(amount)) * static_cast<long>(part);
  mpz_tdiv_q(share.get_mpz_t(), share.get_mpz_t(), mpz_class(static_cast<long>(whole)).get_mpz_t());
  return toInt64(share);
}

int64_t ordinalMinor(const Json& byOrdinal, int64_t ordinal) {
  return byOrdinal.value(std::to_string(ordinal), int64_t{0});
}

// The refunds per tender, in the sale currency (the target) and in the tender's own currency.
// On the original basis the cumulative refunded total is spread over the tenders by what each
// settled of the invoice, less what each already refunded; once credit notes were issued against
// the invoice outside the till, this return alone is spread over what each tender has left.
// Cumulative flooring: the shares add up to the amount exactly. A tender's own amount is its
// share of what it paid, cumulatively, so that a tender returned in full refunds exactly what it
// paid; a tender whose share cannot be paid in its currency refuses the return. A tender of a
// sale that accepted a difference reverses its share of that difference.
Json tenderRefunds(const Json& sale, const Json& allowance, int64_t cumulativeTotal,
                   int64_t thisTotal, int64_t step) {
  const Json& tenders = sale["tenders"];
  const Json refundedBy = allowance.value("tenders", Json::object());
  const Json targetsBy = allowance.value("tenderTargets", refundedBy);
  const Json refundedOutside = allowance.value("outsideTenders", Json::object());
  const bool remainingBasis = allowance.value("basis", "original") == "remaining";
  std::vector<int64_t> weights;
  int64_t weightTotal = 0;
  for (const Json& tender : tenders) {
    const int64_t applied = tender["appliedMinor"];
    const int64_t allocated = tender.value("allocatedMinor", applied);
    const int64_t ordinal = tender["ordinal"];
    const int64_t refunded = ordinalMinor(targetsBy, ordinal);
    // What credit notes outside the till refunded from this tender, in its own currency, as a
    // share of what the tender settled of the invoice.
    const int64_t outside =
        truncatedShare(allocated, ordinalMinor(refundedOutside, ordinal), applied);
    weights.push_back(remainingBasis ? std::max<int64_t>(allocated - refunded - outside, 0)
                                     : allocated);
    weightTotal += weights.back();
  }
  const int64_t amount = remainingBasis ? thisTotal : cumulativeTotal;
  Json refunds = Json::array();
  int64_t handed = 0;
  int64_t running = 0;
  int64_t previousUpTo = 0;
  for (size_t index = 0; index < tenders.size(); ++index) {
    const Json& tender = tenders[index];
    const int64_t ordinal = tender["ordinal"];
    const int64_t applied = tender["appliedMinor"];
    const int64_t allocated = tender.value("allocatedMinor", applied);
    const int64_t targetBefore = ordinalMinor(targetsBy, ordinal);
    const int64_t nativeBefore = ordinalMinor(refundedBy, ordinal);
    running += weights[index];
    const int64_t upTo =
        index + 1 == tenders.size() ? amount : flooredShare(amount, running, weightTotal, step);
    const int64_t target = upTo - previousUpTo - (remainingBasis ? 0 : targetBefore);
    previousUpTo = upTo;
    if (target < 0 || (remainingBasis && target > weights[index]))
      refuseReturn("return_settlement_unrepresentable");
    const int64_t nativeStep = returnPostingStep(tender["currency"].get<std::string>());
    const int64_t targetAfter = targetBefore + target;
    const int64_t native = targetAfter == allocated
                               ? applied - nativeBefore
                               : flooredShare(applied, targetAfter, allocated, nativeStep) -
                                     flooredShare(applied, targetBefore, allocated, nativeStep);
    if (native < 0 || (target > 0 && native == 0))
      refuseReturn("return_settlement_unrepresentable");
    const int64_t rounding = tender.value("acceptedDifference", false)
                                 ? -(truncatedShare(tender.value("roundingBaseMinor", int64_t{0}),
                                                    targetAfter, allocated) -
                                     truncatedShare(tender.value("roundingBaseMinor", int64_t{0}),
                                                    targetBefore, allocated))
                                 : 0;
    handed += target;
    if (target > 0)
      refunds.push_back({{"ordinal", ordinal},
                         {"moneyAccountSyncId", tender["moneyAccountSyncId"]},
                         {"accountName", tender.value("accountName", "")},
                         {"currency", tender["currency"]},
                         {"refundMinor", native},
                         {"targetMinor", target},
                         {"roundingBaseMinor", rounding}});
  }
  if (handed != thisTotal)
    refuseReturn("return_settlement_unrepresentable");
  return refunds;
}

// The selling session of the sale's register, with the draft codes of returns.
Json returnSession(TransactionContext& tx, const PosContext& context, const Json& sale) {
  Json session;
  try {
    session = requirePosSellingSession(tx, context);
  } catch (const PosOperationError& error) {
    if (error.code() == "pos.checkout_binding_unavailable")
      refuseReturn("return_binding_unavailable");
    refuseReturn("return_session_unavailable");
  }
  if (session["registerSnapshot"]["register_sync_id"] != sale["registerSyncId"])
    refuseReturn("return_session_unavailable");
  return session;
}

std::optional<Json> returnIntentRow(TransactionContext& tx, const std::string& key) {
  return tx.getFirstAsync(
      "SELECT intent.operation_key, intent.draft_id, intent.revision, intent.intent_json, "
      "intent.content_digest, intent.status, draft.fenced, draft.installation_id, "
      "done.result_json FROM pos_return_intents AS intent JOIN pos_return_drafts AS draft ON "
      "draft.draft_id = intent.draft_id LEFT JOIN pos_return_completions AS done ON "
      "done.operation_key = intent.operation_key WHERE intent.operation_key = ?",
      {key});
}

Json returnRecordOf(const Json& row) {
  const bool completed = rows::optionalText(row, "result_json").has_value();
  return {{"operationKey", rows::text(row, "operation_key")},
          {"intent", posJsonColumn(row, "intent_json")},
          {"digest", rows::text(row, "content_digest")},
          {"status", completed ? "completed" : rows::text(row, "status")},
          {"fenced", rows::flag(row, "fenced")},
          {"result", posJsonColumn(row, "result_json")}};
}

Json requireReturnIntent(TransactionContext& tx, const PosContext& context,
                         const std::string& key) {
  const auto row = returnIntentRow(tx, key);
  if (!row)
    refuseReturn("checkout_intent_not_found");
  const Json intent = posJsonColumn(*row, "intent_json");
  if (!intent.is_object() || checkoutContentDigest(intent) != rows::text(*row, "content_digest"))
    refuseReturn("checkout_digest_mismatch");
  if (intent["installationId"] != context.installId ||
      (!intent["cashierUserId"].is_null() &&
       intent["cashierUserId"] != rows::nullable(context.userId)))
    refuseReturn("checkout_cashier_changed");
  return *row;
}

Json saleOfDraft(TransactionContext& tx, const Json& draft) {
  const auto sale = tx.getFirstAsync("SELECT sync_id FROM pos_sales WHERE id = ?",
                                     {rows::integer(draft, "sale_id")});
  if (!sale)
    refuseReturn("return_sale_missing");
  return readPosReturnSale(tx, rows::text(*sale, "sync_id"));
}

// The sync ids of the sale's completed returns, oldest first.
Json priorReturns(TransactionContext& tx, int64_t saleId) {
  Json ids = Json::array();
  for (const Json& row : tx.getAllAsync("SELECT sync_id FROM pos_returns WHERE sale_id = ? AND "
                                        "source_payload IS NOT NULL ORDER BY id",
                                        {saleId}))
    ids.push_back(rows::text(row, "sync_id"));
  return ids;
}

// Each refund's account must be one the session opened with and still a payment account of the
// register, in the refund's currency.
void requireRefundAccounts(TransactionContext& tx, const Json& session, const Json& plan) {
  for (const Json& refund : plan["refunds"]) {
    bool opened = false;
    for (const Json& line : session["openingCash"])
      opened = opened || (line.value("money_account_sync_id", "") == refund["moneyAccountSyncId"] &&
                          line.value("currency", "") == refund["currency"]);
    const auto linked = tx.getFirstAsync(
        "SELECT 1 AS linked FROM pos_register_cash_accounts AS link JOIN money_accounts AS "
        "account ON account.id = link.money_account_id WHERE link.register_id = ? AND "
        "account.sync_id = ? AND link.currency = ? AND account.archived_at IS NULL",
        {session["registerId"], refund["moneyAccountSyncId"], refund["currency"]});
    if (!opened || !linked)
      refuseReturn("return_cash_account_required");
  }
}

Json creditNoteInput(TransactionContext& tx, const Json& intent, const Json& sale,
                     const std::string& reference) {
  const Json& plan = intent["plan"];
  const auto invoice = tx.getFirstAsync(
      "SELECT customer_id, location_id, currency, base_currency, exchange_rate, payment_type FROM "
      "invoices WHERE id = ?",
      {sale["invoiceId"]});
  const std::vector<Json> invoiceItems = tx.getAllAsync(
      "SELECT id, product_id, product_name_snapshot, selling_unit_id, unit_price_minor FROM "
      "invoice_items WHERE invoice_id = ? ORDER BY id",
      {sale["invoiceId"]});
  const std::string currency = sale["currency"];
  Json items = Json::array();
  for (const Json& line : plan["lines"]) {
    const size_t ordinal = line["ordinal"].get<size_t>();
    if (ordinal >= invoiceItems.size())
      throw PosRuntimeError("invalid_sale_aggregate");
    const Json& item = invoiceItems[ordinal];
    items.push_back({{"productId", item["product_id"]},
                     {"name", rows::text(item, "product_name_snapshot")},
                     {"quantity", formatJsNumber(line["quantity"].get<double>())},
                     {"unitPrice", moneyToDecimalString(moneyFromUnits(
                                       rows::integer(item, "unit_price_minor"), currency))},
                     {"sellingUnitId", item["selling_unit_id"]},
                     {"sourceInvoiceItemId", rows::integer(item, "id")}});
  }
  Json input = {
      {"number", reference},
      {"currency", currency},
      {"baseCurrency", rows::text(*invoice, "base_currency")},
      {"exchangeRate", formatJsNumber((*invoice)["exchange_rate"].get<double>())},
      {"paymentType", rows::text(*invoice, "payment_type")},
      {"issuedAt", intent["rateDate"]},
      {"locationId", (*invoice)["location_id"]},
      {"sourceInvoiceId", sale["invoiceId"]},
      {"discountAmount",
       moneyToDecimalString(moneyFromUnits(
           plan["grossMinor"].get<int64_t>() - plan["totalMinor"].get<int64_t>(), currency))},
      {"items", items}};
  if (!(*invoice)["customer_id"].is_null())
    input["partyId"] = (*invoice)["customer_id"];
  return input;
}

// The rate of each payout in a currency other than the base today (exchange_rate_required
// without one): [{ordinal, currency, baseExchangeRate, quote}]. With `expected` the day's quotes
// must still be those (checkout_exchange_rate_changed).
Json payoutRates(TransactionContext& tx, const Json& plan, const std::string& base,
                 const std::string& day, const Json* expected = nullptr) {
  Json rates = Json::array();
  for (const Json& refund : plan["refunds"]) {
    const std::string currency = refund["currency"];
    if (currency == base)
      continue;
    const Json* before = nullptr;
    if (expected != nullptr) {
      for (const Json& rate : *expected)
        if (rate["ordinal"] == refund["ordinal"])
          before = &rate["quote"];
      if (before == nullptr)
        refuseReturn("checkout_exchange_rate_changed");
    }
    PosCheckoutRate rate;
    try {
      rate = resolvePosCheckoutRate(tx, currency, base, day, before);
    } catch (const PosOperationError& error) {
      if (error.code() == "pos.checkout_exchange_rate_required")
        refuseReturn("exchange_rate_required");
      throw;
    }
    rates.push_back({{"ordinal", refund["ordinal"]},
                     {"currency", currency},
                     {"baseExchangeRate", rate.rate},
                     {"quote", rate.quote}});
  }
  return rates;
}

// The refund payment plan of each payout (pos_payment_projections.h): its own amount on the
// original account at today's rate, settling its share of the credit note.
Json payoutPlans(TransactionContext& tx, const Json& intent, const Json& sale,
                 const Json& customerId) {
  const Json rates = intent.value("payoutRates", Json::array());
  Json plans = Json::array();
  for (const Json& refund : intent["plan"]["refunds"]) {
    const auto account = tx.getFirstAsync("SELECT id, kind FROM money_accounts WHERE sync_id = ?",
                                          {refund["moneyAccountSyncId"]});
    if (!account)
      refuseReturn("return_cash_account_required");
    const std::string currency = refund["currency"];
    std::string rate = "1";
    Json quote;
    for (const Json& entry : rates) {
      if (entry["ordinal"] != refund["ordinal"])
        continue;
      rate = formatJsNumber(entry["baseExchangeRate"].get<double>());
      quote = {{"value", entry["quote"]["value"]}, {"inverse", entry["quote"]["inverse"]}};
    }
    const int64_t rounding = refund.value("roundingBaseMinor", int64_t{0});
    plans.push_back(
        {{"moneyAccountId", rows::integer(*account, "id")},
         {"partyId", customerId},
         {"amount", moneyToDecimalString(moneyFromUnits(refund["refundMinor"], currency))},
         {"currency", currency},
         {"baseCurrency", sale["baseCurrency"]},
         {"exchangeRate", rate},
         {"exchangeQuote", quote},
         {"method", rows::text(*account, "kind")},
         {"paidAt", intent["rateDate"]},
         {"documentUnits", refund.value("targetMinor", refund["refundMinor"].get<int64_t>())},
         {"roundingTargetUnits", 0},
         {"adjustment", rounding != 0 ? Json("accepted_difference_reversal") : Json()},
         {"roundingBaseUnits", rounding}});
  }
  return plans;
}

// Settles the return's cash credit note when the documents module asks: the refund payments of
// the stored plan, one per payout.
class PosReturnSettlement final : public DocumentSettlement {
 public:
  PosReturnSettlement(int64_t returnId, size_t payouts, const DomainServices& services)
      : returnId_(returnId), payouts_(payouts), services_(services) {}

  void settle(TransactionContext& tx, const CashSettlementRequest& request) override {
    projectRefunds(tx, request.documentId);
  }
  bool isSettled(TransactionContext& tx, std::string_view kind, int64_t id) override {
    const std::optional<CashSettlement> settlement = readCashSettlement(tx, std::string(kind), id);
    return settlement && settlement->complete;
  }
  void release(TransactionContext& tx, std::string_view kind, int64_t id) override {
    releaseCashDocumentPayments(tx, std::string(kind), id, services_);
  }

  void projectRefunds(TransactionContext& tx, int64_t noteId) {
    tx.runAsync("UPDATE pos_returns SET credit_note_id = ? WHERE id = ?", {noteId, returnId_});
    for (size_t index = 0; index < payouts_; ++index)
      payments_.push_back(createPosRefundPaymentProjection(tx, returnId_, index, services_));
  }
  const std::vector<int64_t>& payments() const { return payments_; }

 private:
  int64_t returnId_;
  size_t payouts_;
  const DomainServices& services_;
  std::vector<int64_t> payments_;
};

// What credit notes issued against the sale's invoice outside the till took: per sale line the
// quantity and net of their items, and per tender what their refunds paid out of the tender's
// account in its currency. An item naming its invoice line goes onto that line; one that names
// only its product fills the sale's lines of that product in order, each up to what it has left,
// the last of them taking the rest. Items of other products and refunds from other accounts count
// only in the notes' totals.
struct OutsideCredits {
  Json lines = Json::object();    // {lineId: {quantity, netMinor}}
  Json tenders = Json::object();  // {ordinal: refundedMinor}
};

OutsideCredits outsideCredits(TransactionContext& tx, const Json& sale, const Json& returned) {
  OutsideCredits credits;
  std::vector<Json> invoiceItems = tx.getAllAsync(
      "SELECT id FROM invoice_items WHERE invoice_id = ? ORDER BY id", {sale["invoiceId"]});
  const auto left = [&](const Json& line) {
    const std::string lineId = line["lineId"];
    return roundedQuantity(line["quantity"].get<double>() - memberQuantity(returned, lineId) -
                           memberQuantity(credits.lines, lineId));
  };
  const auto take = [&](const Json& line, double quantity, int64_t net) {
    Json& used = credits.lines[line["lineId"].get<std::string>()];
    if (used.is_null())
      used = {{"quantity", 0.0}, {"netMinor", 0}};
    used["quantity"] = roundedQuantity(used["quantity"].get<double>() + quantity);
    used["netMinor"] = used["netMinor"].get<int64_t>() + net;
  };
  for (const Json& item : tx.getAllAsync(
           "SELECT item.source_invoice_item_id, product.sync_id AS product_sync_id, "
           "item.quantity, coalesce(item.accounting_net_minor, item.line_total_minor) AS net "
           "FROM credit_note_items AS item JOIN credit_notes AS note ON note.id = "
           "item.credit_note_id LEFT JOIN products AS product ON product.id = item.product_id "
           "WHERE note.source_invoice_id = ? AND note.docstatus = 1 AND note.archived_at IS NULL "
           "AND note.id NOT IN (SELECT credit_note_id FROM pos_returns WHERE credit_note_id IS "
           "NOT NULL) ORDER BY note.id, item.id",
           {sale["invoiceId"]})) {
    const double quantity = item["quantity"].get<double>();
    const int64_t net = rows::integer(item, "net");
    std::vector<const Json*> matching;
    for (const Json& line : sale["lines"]) {
      const size_t ordinal = line["ordinal"].get<size_t>();
      const bool sameLine = !item["source_invoice_item_id"].is_null() &&
                            ordinal < invoiceItems.size() &&
                            invoiceItems[ordinal]["id"] == item["source_invoice_item_id"];
      const bool sameProduct = item["source_invoice_item_id"].is_null() &&
                               item["product_sync_id"] == line["productSyncId"];
      if (sameLine || sameProduct)
        matching.push_back(&line);
    }
    double placed = 0;
    int64_t netPlaced = 0;
    for (size_t index = 0; index < matching.size() && placed < quantity; ++index) {
      const bool last = index + 1 == matching.size();
      const double share = last ? roundedQuantity(quantity - placed)
                                : std::min(std::max(left(*matching[index]), 0.0),
                                           roundedQuantity(quantity - placed));
      if (share <= 0)
        continue;
      const double upTo = roundedQuantity(placed + share);
      // The net follows the quantity, cumulatively, so the parts add up to the item's net.
      const int64_t netUpTo =
          upTo >= quantity ? net
                           : roundedShare(net, exactQuantity(upTo), exactQuantity(quantity), 1);
      take(*matching[index], share, netUpTo - netPlaced);
      placed = upTo;
      netPlaced = netUpTo;
    }
  }
  for (const Json& refund : tx.getAllAsync(
           "SELECT account.sync_id, payment.currency, SUM(payment.amount_minor) AS paid FROM "
           "payments AS payment JOIN money_accounts AS account ON account.id = "
           "payment.money_account_id WHERE payment.direction = 'outflow' AND payment.status = "
           "'posted' AND payment.archived_at IS NULL AND payment.id IN (SELECT paid.id FROM "
           "payments AS paid JOIN credit_notes AS note ON paid.reference_kind = 'credit_note' AND "
           "paid.reference_id = note.id WHERE note.source_invoice_id = ?1 AND note.docstatus = 1 "
           "AND note.archived_at IS NULL UNION SELECT allocation.payment_id FROM "
           "payment_allocations AS allocation JOIN credit_notes AS note ON allocation.target_kind "
           "= 'credit_note' AND allocation.target_id = note.id WHERE note.source_invoice_id = ?1 "
           "AND note.docstatus = 1 AND note.archived_at IS NULL AND allocation.archived_at IS "
           "NULL) AND payment.id NOT IN (SELECT payment_id FROM pos_return_payments) GROUP BY "
           "account.sync_id, payment.currency ORDER BY account.sync_id, payment.currency",
           {sale["invoiceId"]})) {
    for (const Json& tender : sale["tenders"]) {
      if (tender["moneyAccountSyncId"] == refund["sync_id"] &&
          tender["currency"] == refund["currency"])
        credits.tenders[std::to_string(tender["ordinal"].get<int64_t>())] =
            rows::integer(refund, "paid");
    }
  }
  return credits;
}

}  // namespace

Json readPosReturnSale(TransactionContext& tx, const std::string& saleSyncId) {
  const auto row = tx.getFirstAsync(
      "SELECT sale.id, sale.sync_id, sale.session_id, sale.invoice_id, intent.intent_json, "
      "invoice.currency, invoice.base_currency, invoice.total_amount_minor, "
      "invoice.total_amount_base_minor FROM pos_sales AS sale JOIN pos_checkout_intents AS intent "
      "ON intent.checkout_key = sale.checkout_key JOIN invoices AS invoice ON invoice.id = "
      "sale.invoice_id WHERE sale.sync_id = ? AND sale.source_payload IS NOT NULL",
      {saleSyncId});
  if (!row)
    refuseReturn("return_sale_missing");
  const Json intent = posJsonColumn(*row, "intent_json");
  const std::string currency = rows::text(*row, "currency");
  Json lines = Json::array();
  int64_t ordinal = 0;
  for (const Json& line : intent["content"]["lines"]) {
    lines.push_back(
        {{"lineId", line["lineId"]},
         {"ordinal", ordinal++},
         {"productSyncId", line["productSyncId"]},
         {"quantity", line["quantity"]},
         {"unitPriceMinor", line["unitPriceMinor"]},
         {"netMinor", posCartLineAmount(line, currency) - line["discountMinor"].get<int64_t>()}});
  }
  // What each tender settled of the invoice (its sale-currency value) and, for a sale that
  // accepted a difference, the rounding its allocation carried.
  const std::vector<Json> settled = tx.getAllAsync(
      "SELECT allocation.allocated_target_amount_minor, allocation.rounding_base_amount_minor, "
      "allocation.settlement_adjustment_kind FROM pos_sale_payments AS paid JOIN "
      "payment_allocations AS allocation ON allocation.payment_id = paid.payment_id AND "
      "allocation.target_kind = 'invoice' AND allocation.archived_at IS NULL WHERE paid.sale_id "
      "= ? ORDER BY paid.id",
      {rows::integer(*row, "id")});
  Json tenders = Json::array();
  ordinal = 0;
  for (const Json& tender : intent["terms"]["tenders"]) {
    Json entry = {{"ordinal", ordinal},
                  {"moneyAccountSyncId", tender["moneyAccountSyncId"]},
                  {"accountName", tender.value("accountName", "")},
                  {"currency", tender["currency"]},
                  {"appliedMinor", tender["appliedMinor"]}};
    if (settled.size() == intent["terms"]["tenders"].size()) {
      const Json& allocation = settled[static_cast<size_t>(ordinal)];
      entry["allocatedMinor"] = rows::integer(allocation, "allocated_target_amount_minor");
      if (rows::optionalText(allocation, "settlement_adjustment_kind") == "accepted_difference") {
        entry["acceptedDifference"] = true;
        entry["roundingBaseMinor"] = rows::integer(allocation, "rounding_base_amount_minor");
      }
    }
    if (tender.contains("exchangeRateQuote"))
      entry["exchangeRateQuote"] = tender["exchangeRateQuote"];
    tenders.push_back(std::move(entry));
    ++ordinal;
  }
  return {{"saleId", rows::integer(*row, "id")},
          {"saleSyncId", rows::text(*row, "sync_id")},
          {"sessionId", rows::integer(*row, "session_id")},
          {"registerSyncId", intent["registerSyncId"]},
          {"invoiceId", rows::integer(*row, "invoice_id")},
          {"currency", currency},
          {"baseCurrency", rows::text(*row, "base_currency")},
          {"totalMinor", rows::integer(*row, "total_amount_minor")},
          {"baseTotalMinor", rows::integer(*row, "total_amount_base_minor")},
          {"lines", lines},
          {"tenders", tenders}};
}

Json findPosReturnSaleByReference(TransactionContext& tx, const std::string& reference) {
  const auto claim = tx.getFirstAsync(
      "SELECT source_id FROM pos_number_claims WHERE kind = 'sale' AND reference = ?", {reference});
  if (!claim)
    refuseReturn("return_sale_missing");
  const Json sale = readPosReturnSale(tx, rows::text(*claim, "source_id"));
  return {{"sale", sale}, {"allowance", readReturnAllowance(tx, sale["saleId"], sale)}};
}

Json readReturnAllowance(TransactionContext& tx, int64_t saleId, const Json& sale) {
  Json lines = Json::object();
  for (const Json& row : tx.getAllAsync(
           "SELECT line.line_id, SUM(line.quantity) AS quantity, SUM(line.net_minor) AS net FROM "
           "pos_return_lines AS line JOIN pos_returns AS ret ON ret.id = line.return_id WHERE "
           "ret.sale_id = ? AND ret.source_payload IS NOT NULL GROUP BY line.line_id",
           {saleId})) {
    lines[rows::text(row, "line_id")] = {{"quantity", row["quantity"].get<double>()},
                                         {"netMinor", rows::integer(row, "net")}};
  }
  const auto totals = tx.getFirstAsync(
      "SELECT COALESCE(SUM(note.total_amount_minor), 0) AS total, "
      "COALESCE(SUM(note.total_amount_base_minor), 0) AS base FROM pos_returns AS ret JOIN "
      "credit_notes AS note ON note.id = ret.credit_note_id WHERE ret.sale_id = ? AND "
      "ret.source_payload IS NOT NULL",
      {saleId});
  Json tenders = Json::object();
  for (const Json& row : tx.getAllAsync(
           "SELECT paid.tender_ordinal, SUM(paid.refunded_minor) AS refunded FROM "
           "pos_return_payments AS paid JOIN pos_returns AS ret ON ret.id = paid.return_id WHERE "
           "ret.sale_id = ? AND ret.source_payload IS NOT NULL GROUP BY paid.tender_ordinal",
           {saleId})) {
    tenders[std::to_string(rows::integer(row, "tender_ordinal"))] = rows::integer(row, "refunded");
  }
  // What the refunds settled of the credit notes per tender, in the sale currency, where it is
  // not the refunded amount itself (a tender in another currency, an accepted difference).
  Json targets = Json::object();
  bool targetsDiffer = false;
  for (const Json& row : tx.getAllAsync(
           "SELECT paid.tender_ordinal, SUM(allocation.allocated_target_amount_minor) AS target "
           "FROM pos_return_payments AS paid JOIN pos_returns AS ret ON ret.id = paid.return_id "
           "JOIN payment_allocations AS allocation ON allocation.payment_id = paid.payment_id AND "
           "allocation.target_kind = 'credit_note' AND allocation.archived_at IS NULL WHERE "
           "ret.sale_id = ? AND ret.source_payload IS NOT NULL GROUP BY paid.tender_ordinal",
           {saleId})) {
    const std::string ordinal = std::to_string(rows::integer(row, "tender_ordinal"));
    targets[ordinal] = rows::integer(row, "target");
    targetsDiffer = targetsDiffer || targets[ordinal] != tenders.value(ordinal, Json());
  }
  // Credit notes issued against the sale's invoice outside the till take from what is left.
  const OutsideCredits credits = outsideCredits(tx, sale, lines);
  const auto outside = tx.getFirstAsync(
      "SELECT COUNT(*) AS notes, COALESCE(SUM(total_amount_minor), 0) AS total, "
      "COALESCE(SUM(total_amount_base_minor), 0) AS base FROM credit_notes WHERE "
      "source_invoice_id = ? AND docstatus = 1 AND archived_at IS NULL AND id NOT IN (SELECT "
      "credit_note_id FROM pos_returns WHERE credit_note_id IS NOT NULL)",
      {sale["invoiceId"]});
  const bool credited = rows::integer(*outside, "notes") > 0;
  Json allowance = {{"lines", lines},
                    {"totalMinor", rows::integer(*totals, "total")},
                    {"baseTotalMinor", rows::integer(*totals, "base")},
                    {"outsideTotalMinor", rows::integer(*outside, "total")},
                    {"outsideBaseTotalMinor", rows::integer(*outside, "base")},
                    {"tenders", tenders},
                    {"outsideLines", credits.lines},
                    {"outsideTenders", credits.tenders},
                    {"basis", credited ? "remaining" : "original"}};
  if (targetsDiffer)
    allowance["tenderTargets"] = targets;
  return allowance;
}

Json recordPosReturnEvidence(TransactionContext& tx, int64_t creditNoteId) {
  Json recorded = Json::array();
  const auto sold = tx.getFirstAsync(
      "SELECT sale.sync_id, note.sync_id AS note_sync_id FROM credit_notes AS note JOIN pos_sales "
      "AS sale ON sale.invoice_id = note.source_invoice_id WHERE note.id = ? AND "
      "sale.source_payload IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pos_returns WHERE "
      "credit_note_id = note.id)",
      {creditNoteId});
  if (!sold)
    return recorded;
  const Json sale = readPosReturnSale(tx, rows::text(*sold, "sync_id"));
  const Json allowance = readReturnAllowance(tx, sale["saleId"], sale);
  const auto record = [&](const char* code, const Json& detail) {
    const std::string text = canonicalJson(detail);
    if (tx.getFirstAsync("SELECT 1 AS found FROM pos_return_evidence WHERE sale_id = ? AND code = "
                         "? AND detail = ?",
                         {sale["saleId"], code, text}))
      return;
    tx.runAsync("INSERT INTO pos_return_evidence (sale_id, code, detail) VALUES (?, ?, ?)",
                {sale["saleId"], code, text});
    recorded.push_back({{"code", code}, {"detail", detail}});
  };
  for (const Json& line : sale["lines"]) {
    const std::string lineId = line["lineId"];
    const double taken = roundedQuantity(memberQuantity(allowance["lines"], lineId) +
                                         memberQuantity(allowance["outsideLines"], lineId));
    if (taken > line["quantity"].get<double>())
      record("over_return", {{"lineId", lineId},
                             {"soldQuantity", line["quantity"]},
                             {"returnedQuantity", taken},
                             {"creditNoteSyncId", (*sold)["note_sync_id"]}});
  }
  for (const Json& tender : sale["tenders"]) {
    const std::string ordinal = std::to_string(tender["ordinal"].get<int64_t>());
    const int64_t refunded = allowance["tenders"].value(ordinal, int64_t{0}) +
                             allowance["outsideTenders"].value(ordinal, int64_t{0});
    if (refunded > tender["appliedMinor"].get<int64_t>())
      record("over_refund", {{"ordinal", tender["ordinal"]},
                             {"appliedMinor", tender["appliedMinor"]},
                             {"refundedMinor", refunded},
                             {"creditNoteSyncId", (*sold)["note_sync_id"]}});
  }
  return recorded;
}

Json calculatePosReturn(const Json& sale, const Json& selection, const Json& allowance) {
  const std::string currency = sale["currency"];
  const int64_t step = returnPostingStep(currency);
  const std::map<std::string, double> chosen = selectedQuantities(sale, selection);
  const Json& used = allowance["lines"];
  const Json outsideUsed = allowance.value("outsideLines", Json::object());
  Json lines = Json::array();
  int64_t total = 0;
  int64_t gross = 0;
  for (const Json& line : sale["lines"]) {
    const std::string lineId = line["lineId"];
    const auto picked = chosen.find(lineId);
    if (picked == chosen.end())
      continue;
    const double sold = line["quantity"].get<double>();
    const double before =
        roundedQuantity(memberQuantity(used, lineId) + memberQuantity(outsideUsed, lineId));
    const double cumulative = roundedQuantity(before + picked->second);
    if (cumulative > sold)
      refuseReturn("return_quantity_exceeded");
    // The line's value for the cumulative quantity, less what earlier returns took: the parts of
    // a line returned piece by piece add up to its net exactly.
    const int64_t value =
        roundedShare(line["netMinor"], exactQuantity(cumulative), exactQuantity(sold), step);
    const int64_t net = value - memberMinor(used, lineId, "netMinor") -
                        memberMinor(outsideUsed, lineId, "netMinor");
    const int64_t lineGross = posCartLineAmount(
        {{"quantity", picked->second}, {"unitPriceMinor", line["unitPriceMinor"]}}, currency);
    if (net < 0)
      refuseReturn("return_amount_exceeded");
    total += net;
    gross += lineGross;
    lines.push_back({{"lineId", lineId},
                     {"ordinal", line["ordinal"]},
                     {"productSyncId", line["productSyncId"]},
                     {"quantity", picked->second},
                     {"grossMinor", lineGross},
                     {"netMinor", net}});
  }
  const int64_t saleTotal = sale["totalMinor"];
  const int64_t cumulativeTotal = allowance.value("totalMinor", int64_t{0}) + total;
  const int64_t outside = allowance.value("outsideTotalMinor", int64_t{0});
  if (total <= 0 || cumulativeTotal + outside > saleTotal)
    refuseReturn("return_amount_exceeded");
  const int64_t baseStep = returnPostingStep(sale["baseCurrency"].get<std::string>());
  const int64_t baseTotal =
      flooredShare(sale["baseTotalMinor"], cumulativeTotal + outside, saleTotal, baseStep) -
      allowance.value("baseTotalMinor", int64_t{0}) -
      allowance.value("outsideBaseTotalMinor", int64_t{0});
  return {{"lines", lines},
          {"totalMinor", total},
          {"grossMinor", gross},
          {"baseTotalMinor", baseTotal},
          {"refunds", tenderRefunds(sale, allowance, cumulativeTotal, total, step)}};
}

Json savePosReturnDraft(TransactionContext& tx, const PosContext& context,
                        const PosReturnDraftRequest& request, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "refund");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json sale = readPosReturnSale(sp, request.saleSyncId);
    const Json session = returnSession(sp, context, sale);
    if (session["id"] != request.sessionId)
      refuseReturn("return_session_unavailable");
    const Json plan =
        calculatePosReturn(sale, request.selection, readReturnAllowance(sp, sale["saleId"], sale));
    const std::string selection = canonicalCheckoutJson(request.selection);
    const std::string now = nowIso(services);
    std::string draftId;
    int64_t revision = 1;
    if (request.draftId) {
      const auto draft = sp.getFirstAsync(
          "SELECT draft_id, installation_id, cashier_user_id, sale_id, revision, fenced FROM "
          "pos_return_drafts WHERE draft_id = ?",
          {*request.draftId});
      if (!draft || rows::flag(*draft, "fenced") ||
          !matchesPosCashier(context, rows::text(*draft, "installation_id"),
                             rows::optionalText(*draft, "cashier_user_id")))
        refuseReturn("checkout_fenced");
      if (rows::integer(*draft, "sale_id") != sale["saleId"].get<int64_t>() ||
          rows::integer(*draft, "revision") != request.revision)
        refuseReturn("checkout_revision_conflict");
      if (sp.getFirstAsync("SELECT 1 AS held FROM pos_return_intents WHERE draft_id = ? AND "
                           "revision = ? AND status = 'prepared'",
                           {*request.draftId, request.revision}))
        refuseReturn("checkout_intent_locked");
      draftId = *request.draftId;
      revision = request.revision + 1;
      sp.runAsync(
          "UPDATE pos_return_drafts SET selection_json = ?, revision = ?, session_id = ?, "
          "updated_at = ? WHERE draft_id = ?",
          {selection, revision, session["id"], now, draftId});
    } else {
      if (request.revision != 0)
        refuseReturn("checkout_revision_conflict");
      draftId = randomUuidV4();
      sp.runAsync(
          "INSERT INTO pos_return_drafts (draft_id, account_id, installation_id, cashier_user_id, "
          "sale_id, session_id, selection_json, revision, created_at, updated_at) VALUES (?, ?, ?, "
          "?, ?, ?, ?, 1, ?, ?)",
          {draftId, sp.identity().accountId, context.installId, rows::nullable(context.userId),
           sale["saleId"], session["id"], selection, now, now});
    }
    return Json{{"draftId", draftId},
                {"revision", revision},
                {"saleSyncId", request.saleSyncId},
                {"selection", Json::parse(selection)},
                {"plan", plan}};
  });
}

}  // namespace kestrova::app

namespace kestrova::app {

Json preparePosReturn(TransactionContext& tx, const PosContext& context, const std::string& draftId,
                      int64_t revision, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "refund");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto draft = sp.getFirstAsync(
        "SELECT draft_id, installation_id, cashier_user_id, sale_id, revision, selection_json, "
        "fenced FROM pos_return_drafts WHERE draft_id = ?",
        {draftId});
    if (!draft || rows::flag(*draft, "fenced") ||
        !matchesPosCashier(context, rows::text(*draft, "installation_id"),
                           rows::optionalText(*draft, "cashier_user_id")))
      refuseReturn("checkout_fenced");
    if (rows::integer(*draft, "revision") != revision)
      refuseReturn("checkout_revision_conflict");
    if (const auto existing = sp.getFirstAsync(
            "SELECT operation_key FROM pos_return_intents WHERE draft_id = ? AND revision = ?",
            {draftId, revision}))
      return returnRecordOf(*returnIntentRow(sp, rows::text(*existing, "operation_key")));
    const Json sale = saleOfDraft(sp, *draft);
    if (sp.getFirstAsync("SELECT 1 AS found FROM pos_return_evidence WHERE sale_id = ? AND code "
                         "!= 'return_after_close' LIMIT 1",
                         {sale["saleId"]}))
      refuseReturn("return_conflict");
    if (getCurrencySettings(sp).baseCurrency != sale["baseCurrency"].get<std::string>())
      refuseReturn("return_base_currency_changed");
    const Json session = returnSession(sp, context, sale);
    const Json selection = posJsonColumn(*draft, "selection_json");
    const Json allowance = readReturnAllowance(sp, sale["saleId"], sale);
    const Json plan = calculatePosReturn(sale, selection, allowance);
    requireRefundAccounts(sp, session, plan);
    const auto business =
        sp.getFirstAsync("SELECT business_id FROM business_context_state WHERE id = 1");
    const auto binding = sp.getFirstAsync("SELECT sync_id FROM pos_register_bindings WHERE id = ?",
                                          {session["bindingId"]});
    Json intent = {{"schemaVersion", 1},
                   {"businessId", business ? (*business)["business_id"] : Json()},
                   {"policyVersion", rows::nullable(context.policyVersion)},
                   {"installationId", context.installId},
                   {"cashierUserId", rows::nullable(context.userId)},
                   {"draftId", draftId},
                   {"revision", revision},
                   {"saleSyncId", sale["saleSyncId"]},
                   {"registerSyncId", sale["registerSyncId"]},
                   {"sessionSyncId", session["syncId"]},
                   {"bindingSyncId", binding ? rows::text(*binding, "sync_id") : ""},
                   {"rateDate", nowIso(services).substr(0, 10)},
                   {"priorReturnSyncIds", priorReturns(sp, sale["saleId"])},
                   {"selection", selection},
                   {"allowance", allowance},
                   {"plan", plan}};
    const Json rates = payoutRates(sp, plan, sale["baseCurrency"], intent["rateDate"]);
    if (!rates.empty())
      intent["payoutRates"] = rates;
    const std::string key = randomUuidV4();
    sp.runAsync(
        "INSERT INTO pos_return_intents (operation_key, draft_id, revision, intent_json, "
        "content_digest, status, created_at) VALUES (?, ?, ?, ?, ?, 'prepared', ?)",
        {key, draftId, revision, canonicalCheckoutJson(intent), checkoutContentDigest(intent),
         nowIso(services)});
    return returnRecordOf(*returnIntentRow(sp, key));
  });
}

Json lookupPosReturn(TransactionContext& tx, const std::string& operationKey) {
  const auto row = returnIntentRow(tx, operationKey);
  if (!row)
    refuseReturn("checkout_intent_not_found");
  return returnRecordOf(*row);
}

Json executePosReturn(TransactionContext& tx, const PosContext& context,
                      const std::string& operationKey, const DomainServices& services,
                      const PosReturnEnvironment& environment) {
  const Json row = requireReturnIntent(tx, context, operationKey);
  if (const auto result = rows::optionalText(row, "result_json"))
    return Json::parse(*result);
  if (rows::flag(row, "fenced"))
    refuseReturn("checkout_fenced");
  if (rows::text(row, "status") == "cancelled")
    refuseReturn("checkout_revision_required");
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "refund");
  if (environment.numbering == nullptr)
    refuseReturn("numbering_setup_required");
  const Json intent = posJsonColumn(row, "intent_json");
  const Json sale = readPosReturnSale(tx, intent["saleSyncId"]);
  const Json session = returnSession(tx, context, sale);
  if (session["syncId"] != intent["sessionSyncId"])
    refuseReturn("return_session_unavailable");
  const PosBindingState binding = readPosBindingState(tx, session["registerId"], context.installId);
  if (binding.bindingSyncId != intent["bindingSyncId"].get<std::string>())
    refuseReturn("return_binding_unavailable");
  // What earlier returns used may have moved since the intent was frozen (another device's
  // return arrived): the plan must be the one the cashier saw.
  const Json allowance = readReturnAllowance(tx, sale["saleId"], sale);
  if (canonicalCheckoutJson(allowance) != canonicalCheckoutJson(intent["allowance"]) ||
      canonicalCheckoutJson(calculatePosReturn(sale, intent["selection"], allowance)) !=
          canonicalCheckoutJson(intent["plan"]))
    refuseReturn("return_allowance_changed");
  requireRefundAccounts(tx, session, intent["plan"]);
  // The payouts' rates must still be the day's rows the intent was prepared with.
  const Json rates = intent.value("payoutRates", Json::array());
  payoutRates(tx, intent["plan"], sale["baseCurrency"], intent["rateDate"], &rates);
  const auto location = tx.getFirstAsync(
      "SELECT code FROM locations WHERE id = ? AND archived_at IS NULL", {session["locationId"]});
  if (!location)
    refuseReturn("checkout_location_unavailable");
  const PosNumberingOwner owner{context.installId, *binding.bindingSyncId,
                                intent["registerSyncId"]};
  if (!context.businessWorkspace)
    prepareLocalPosNumberingReserve(*environment.numbering, owner.installationId,
                                    owner.registerSyncId, rows::text(*location, "code"), false);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string returnSyncId = randomUuidV4();
    const PosNumbering numbering = allocatePosNumber(sp, environment.numbering, "return", owner);
    const std::string reference = claimPosNumber(sp, "return", returnSyncId, numbering, owner);
    const std::string now = nowIso(services);
    const Json noteInput = creditNoteInput(sp, intent, sale, reference);
    // The note's customer, or null for a walk-in sale.
    const Json customerId = noteInput.value("partyId", Json());
    const int64_t returnId =
        sp.runAsync(
              "INSERT INTO pos_returns (sync_id, operation_key, sale_id, session_id, completed_at, "
              "projection_plan) VALUES (?, ?, ?, ?, ?, ?)",
              {returnSyncId, operationKey, sale["saleId"], session["id"], now,
               canonicalJson(Json{{"creditNote", noteInput},
                                  {"plan", intent["plan"]},
                                  {"payouts", payoutPlans(sp, intent, sale, customerId)}})})
            .lastInsertRowId;
    PosReturnSettlement settlement(returnId, intent["plan"]["refunds"].size(), services);
    // The note books the plan's base share, which the next return's allowance subtracts.
    const Json note = createSubmittedDocument(sp, DocumentKind::CreditNote, noteInput, services,
                                              {environment.documents.stock, &settlement},
                                              intent["plan"]["baseTotalMinor"].get<int64_t>());
    const int64_t noteId = note["id"];
    for (const Json& line : intent["plan"]["lines"]) {
      sp.runAsync(
          "INSERT INTO pos_return_lines (return_id, line_id, ordinal, quantity, net_minor) "
          "VALUES (?, ?, ?, ?, ?)",
          {returnId, line["lineId"], line["ordinal"], line["quantity"], line["netMinor"]});
    }
    // A credit return's note is not settled by the documents module: its refunds follow it.
    if (note["payment_type"] != "cash")
      settlement.projectRefunds(sp, noteId);
    const std::vector<int64_t>& payments = settlement.payments();
    if (payments.size() != intent["plan"]["refunds"].size())
      throw PosRuntimeError("invalid_sale_aggregate");
    const Json& refunds = intent["plan"]["refunds"];
    for (size_t index = 0; index < payments.size(); ++index) {
      sp.runAsync(
          "INSERT INTO pos_return_payments (return_id, payment_id, tender_ordinal, currency, "
          "money_account_id, refunded_minor) SELECT ?, ?, ?, ?, id, ? FROM money_accounts WHERE "
          "sync_id = ?",
          {returnId, payments[index], refunds[index]["ordinal"], refunds[index]["currency"],
           refunds[index]["refundMinor"], refunds[index]["moneyAccountSyncId"]});
    }
    // The credit note must be refunded in full by its payments, or the till and the books part.
    const auto open = sp.getFirstAsync(
        "SELECT COALESCE(SUM(allocation.allocated_target_amount_minor), 0) AS paid FROM "
        "pos_return_payments AS refund JOIN payment_allocations AS allocation ON "
        "allocation.payment_id = refund.payment_id AND allocation.target_kind = 'credit_note' AND "
        "allocation.target_id = ? AND allocation.archived_at IS NULL WHERE refund.return_id = ?",
        {noteId, returnId});
    if (rows::integer(*open, "paid") != note["total_amount_minor"].get<int64_t>() ||
        note["total_amount_minor"] != intent["plan"]["totalMinor"])
      throw PosRuntimeError("invalid_sale_aggregate");
    const auto original = sp.getFirstAsync(
        "SELECT receipt.id, receipt.snapshot FROM pos_receipts AS receipt WHERE receipt.sale_id "
        "= ?",
        {sale["saleId"]});
    const Json saleReceipt = original ? posJsonColumn(*original, "snapshot") : Json::object();
    const Json snapshot = {{"saleSyncId", sale["saleSyncId"]},
                           {"originalReceiptId", original ? (*original)["id"] : Json()},
                           {"originalReference", saleReceipt.value("reference", "")},
                           {"customer", saleReceipt.value("customer", Json())},
                           {"register", session["registerSnapshot"]},
                           {"plan", intent["plan"]},
                           {"reference", reference},
                           {"completedAt", now},
                           {"creditNote", note}};
    const std::string receiptSyncId = randomUuidV4();
    const int64_t receiptId =
        sp.runAsync(
              "INSERT INTO pos_return_receipts (sync_id, return_id, snapshot) VALUES (?, ?, ?)",
              {receiptSyncId, returnId, canonicalJson(snapshot)})
            .lastInsertRowId;
    const Json result = {{"returnId", returnId},
                         {"receiptId", receiptId},
                         {"completedAt", now},
                         {"reference", reference}};
    Json aggregate = {
        {"schema_version", 1},
        {"return_sync_id", returnSyncId},
        {"operation_key", operationKey},
        {"sale_sync_id", sale["saleSyncId"]},
        {"numbering", {{"series", numbering.series}, {"sequence", numbering.sequence}}},
        {"installation_id", context.installId},
        {"cashier_user_id", rows::nullable(context.userId)},
        {"session_sync_id", intent["sessionSyncId"]},
        {"completed_at", now},
        {"intent", intent},
        {"content_digest", rows::text(row, "content_digest")},
        {"credit_note_id", noteId},
        {"payment_ids", payments},
        {"receipt", {{"sync_id", receiptSyncId}, {"snapshot", snapshot}}}};
    aggregate.update(readPosReturnRecords(sp, sale["invoiceId"], returnId, noteId, payments));
    if (environment.alterAggregate)
      environment.alterAggregate(aggregate);
    // Every number the return wrote, re-derived from the plan before it is kept.
    validatePosReturnAggregate(aggregate);
    sp.runAsync("UPDATE pos_returns SET source_payload = ? WHERE id = ?",
                {canonicalJson(aggregate), returnId});
    sp.runAsync(
        "INSERT INTO pos_return_completions (operation_key, result_json, created_at) VALUES (?, "
        "?, ?)",
        {operationKey, canonicalJson(result), now});
    recordPosMutation(sp, services, "pos-receipts", "refund", returnSyncId,
                      {{"reference", reference}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_return", returnSyncId);
    reconcilePosSession(sp, session["id"]);
    if (environment.afterCommit)
      sp.afterCommit([hook = environment.afterCommit, result] { hook(result); });
    return Json::parse(canonicalJson(result));
  });
}

Json cancelPosReturnAfterRecovery(TransactionContext& tx, const PosContext& context,
                                  const std::string& operationKey) {
  assertRecoveredTransactionContext(tx);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json row = requireReturnIntent(sp, context, operationKey);
    if (rows::optionalText(row, "result_json") || rows::text(row, "status") == "cancelled")
      return returnRecordOf(row);
    sp.runAsync(
        "INSERT INTO pos_return_recovery_events (operation_key, outcome, account_id, "
        "database_name, resolved_at) VALUES (?, 'noncommitted', ?, ?, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        {operationKey, sp.identity().accountId, sp.identity().databaseName});
    sp.runAsync("UPDATE pos_return_intents SET status = 'cancelled' WHERE operation_key = ?",
                {operationKey});
    // A new revision of the draft, so the cashier can prepare the same return again.
    sp.runAsync(
        "UPDATE pos_return_drafts SET revision = revision + 1, updated_at = "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE draft_id = ? AND revision = ?",
        {rows::text(row, "draft_id"), rows::integer(row, "revision")});
    return returnRecordOf(*returnIntentRow(sp, operationKey));
  });
}

Json readPosReturnReceipt(TransactionContext& tx, const PosContext& context,
                          const std::string& operationKey) {
  const auto row = tx.getFirstAsync(
      "SELECT done.result_json, receipt.snapshot, intent.intent_json FROM pos_return_completions "
      "AS done JOIN pos_return_intents AS intent ON intent.operation_key = done.operation_key "
      "JOIN pos_returns AS ret ON ret.operation_key = done.operation_key JOIN "
      "pos_return_receipts AS receipt ON receipt.return_id = ret.id WHERE done.operation_key = ?",
      {operationKey});
  if (!row)
    refuseReturn("checkout_outcome_unresolved");
  const Json intent = posJsonColumn(*row, "intent_json");
  if (intent["installationId"] != context.installId ||
      (!intent["cashierUserId"].is_null() &&
       intent["cashierUserId"] != rows::nullable(context.userId)))
    refuseReturn("checkout_outcome_unresolved");
  Json receipt = posJsonColumn(*row, "snapshot");
  receipt.update(posJsonColumn(*row, "result_json"));
  receipt["operationKey"] = operationKey;
  receipt["currency"] = intent["plan"].is_object() ? receipt["creditNote"]["currency"] : Json();
  return receipt;
}

}  // namespace kestrova::app
