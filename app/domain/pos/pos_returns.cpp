#include "app/domain/pos/pos_returns.h"

#include <gmpxx.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_errors.h"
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

Json tenderRefunds(const Json& sale, const Json& allowance, int64_t cumulativeTotal,
                   int64_t thisTotal, int64_t step) {
  const Json& tenders = sale["tenders"];
  int64_t applied = 0;
  for (const Json& tender : tenders)
    applied += tender["appliedMinor"].get<int64_t>();
  const Json refundedBy = allowance.value("tenders", Json::object());
  Json refunds = Json::array();
  int64_t handed = 0;
  int64_t running = 0;
  int64_t previousCumulative = 0;
  for (size_t index = 0; index < tenders.size(); ++index) {
    const Json& tender = tenders[index];
    const std::string ordinal = std::to_string(tender["ordinal"].get<int64_t>());
    running += tender["appliedMinor"].get<int64_t>();
    // Cumulative flooring: the tenders' shares of the refunded total add up to it exactly.
    const int64_t upTo = index + 1 == tenders.size()
                             ? cumulativeTotal
                             : flooredShare(cumulativeTotal, running, applied, step);
    const int64_t share = upTo - previousCumulative;
    previousCumulative = upTo;
    const int64_t refund = share - refundedBy.value(ordinal, int64_t{0});
    if (refund < 0)
      refuseReturn("return_settlement_unrepresentable");
    handed += refund;
    if (refund > 0)
      refunds.push_back({{"ordinal", tender["ordinal"]},
                         {"moneyAccountSyncId", tender["moneyAccountSyncId"]},
                         {"currency", tender["currency"]},
                         {"refundMinor", refund}});
  }
  if (handed != thisTotal)
    refuseReturn("return_settlement_unrepresentable");
  return refunds;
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
  Json tenders = Json::array();
  ordinal = 0;
  for (const Json& tender : intent["terms"]["tenders"]) {
    tenders.push_back({{"ordinal", ordinal++},
                       {"moneyAccountSyncId", tender["moneyAccountSyncId"]},
                       {"currency", tender["currency"]},
                       {"appliedMinor", tender["appliedMinor"]}});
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

Json readReturnAllowance(TransactionContext& tx, int64_t saleId, const Json& sale) {
  (void)sale;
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
  return {{"lines", lines},
          {"totalMinor", rows::integer(*totals, "total")},
          {"baseTotalMinor", rows::integer(*totals, "base")},
          {"tenders", tenders},
          {"basis", "original"}};
}

Json calculatePosReturn(const Json& sale, const Json& selection, const Json& allowance) {
  const std::string currency = sale["currency"];
  const int64_t step = returnPostingStep(currency);
  const std::map<std::string, double> chosen = selectedQuantities(sale, selection);
  const Json& used = allowance["lines"];
  Json lines = Json::array();
  int64_t total = 0;
  int64_t gross = 0;
  for (const Json& line : sale["lines"]) {
    const std::string lineId = line["lineId"];
    const auto picked = chosen.find(lineId);
    if (picked == chosen.end())
      continue;
    const double sold = line["quantity"].get<double>();
    const double before = memberQuantity(used, lineId);
    const double cumulative = roundedQuantity(before + picked->second);
    if (cumulative > sold)
      refuseReturn("return_quantity_exceeded");
    // The line's value for the cumulative quantity, less what earlier returns took: the parts of
    // a line returned piece by piece add up to its net exactly.
    const int64_t value =
        roundedShare(line["netMinor"], exactQuantity(cumulative), exactQuantity(sold), step);
    const int64_t net = value - memberMinor(used, lineId, "netMinor");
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
  if (total <= 0 || cumulativeTotal > saleTotal)
    refuseReturn("return_amount_exceeded");
  const int64_t baseStep = returnPostingStep(sale["baseCurrency"].get<std::string>());
  const int64_t baseTotal =
      flooredShare(sale["baseTotalMinor"], cumulativeTotal, saleTotal, baseStep) -
      allowance.value("baseTotalMinor", int64_t{0});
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
    Json session;
    try {
      session = requirePosSellingSession(sp, context);
    } catch (const PosOperationError& error) {
      if (error.code() == "pos.checkout_binding_unavailable")
        refuseReturn("return_binding_unavailable");
      refuseReturn("return_session_unavailable");
    }
    if (session["id"] != request.sessionId ||
        session["registerSnapshot"]["register_sync_id"] != sale["registerSyncId"])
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
