#include "app/domain/pos/pos_exchanges.h"

#include <cmath>
#include <set>

#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_exchanges_stock.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sessions.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr size_t kMinExchangeLines = 2;
constexpr size_t kMaxExchangeLines = 100;
constexpr size_t kMaxExchangeNotes = 1000;
constexpr double kMaxExchangeQuantity = 1e9;

[[noreturn]] void refuseExchange(const char* code) {
  throw PosOperationError(code);
}

// The content checked: sides, keys, quantities and prices as the header states.
Json checkedExchangeContent(const Json& content) {
  if (!content.is_object() || !content.contains("lines") || !content["lines"].is_array())
    refuseExchange("exchange_invalid");
  const Json& lines = content["lines"];
  if (lines.size() < kMinExchangeLines || lines.size() > kMaxExchangeLines)
    refuseExchange("exchange_invalid");
  std::set<std::pair<std::string, std::string>> keys;
  std::set<std::string> sides;
  Json kept = Json::array();
  for (const Json& line : lines) {
    if (!line.is_object() || !line.contains("side") || !line["side"].is_string() ||
        !line.contains("key") || !line["key"].is_string() || !line.contains("productSyncId") ||
        !line["productSyncId"].is_string() || !line.contains("quantity") ||
        !line["quantity"].is_number() || !line.contains("unitPriceMinor") ||
        !line["unitPriceMinor"].is_number_integer())
      refuseExchange("exchange_invalid");
    const std::string side = line["side"];
    const double quantity = line["quantity"].get<double>();
    if ((side != "returned" && side != "replacement") || !std::isfinite(quantity) ||
        quantity <= 0 || quantity > kMaxExchangeQuantity ||
        line["unitPriceMinor"].get<int64_t>() < 0 ||
        !keys.emplace(side, line["key"].get<std::string>()).second)
      refuseExchange("exchange_invalid");
    sides.insert(side);
    // Only the members an exchange line has: nothing else rides along into the posted record.
    kept.push_back({{"side", side},
                    {"key", line["key"]},
                    {"productSyncId", line["productSyncId"]},
                    {"quantity", line["quantity"]},
                    {"unitPriceMinor", line["unitPriceMinor"]}});
  }
  if (sides.size() != 2)
    refuseExchange("exchange_invalid");
  const Json notes = content.value("notes", Json(""));
  if (!notes.is_string() || notes.get<std::string>().size() > kMaxExchangeNotes)
    refuseExchange("exchange_invalid");
  const Json waive = content.value("waiveDifference", Json(false));
  const Json account = content.value("moneyAccountSyncId", Json());
  if (!waive.is_boolean() || (!account.is_null() && !account.is_string()))
    refuseExchange("exchange_invalid");
  return {{"lines", kept},
          {"notes", notes},
          {"waiveDifference", waive},
          {"moneyAccountSyncId", account}};
}

Json exchangeJson(const Json& row) {
  return {{"id", rows::integer(row, "id")},
          {"syncId", rows::text(row, "sync_id")},
          {"sessionId", rows::integer(row, "session_id")},
          {"status", rows::text(row, "status")},
          {"revision", rows::integer(row, "revision")},
          {"currency", rows::text(row, "currency")},
          {"effectiveOn", rows::text(row, "effective_on")},
          {"returnedMinor", rows::integer(row, "returned_minor")},
          {"replacementMinor", rows::integer(row, "replacement_minor")},
          {"differenceMinor", rows::integer(row, "difference_minor")},
          {"cashMinor", rows::integer(row, "cash_minor")},
          {"content", posJsonColumn(row, "source_payload")},
          {"postedAt", rows::nullable(rows::optionalText(row, "posted_at"))}};
}

// The exchange's products must still be live and its currency the business's; its session's
// location still active.
void requireExchangeReferences(TransactionContext& tx, const Json& exchange, const Json& session) {
  if (exchange["currency"] != getCurrencySettings(tx).baseCurrency)
    refuseExchange("exchange_references_changed");
  for (const Json& line : exchange["content"]["lines"]) {
    if (!tx.getFirstAsync("SELECT 1 AS found FROM products WHERE sync_id = ? AND archived_at IS "
                          "NULL",
                          {line["productSyncId"]}))
      refuseExchange("exchange_references_changed");
  }
  if (!tx.getFirstAsync("SELECT 1 AS found FROM locations WHERE id = ? AND archived_at IS NULL",
                        {session["locationId"]}))
    refuseExchange("exchange_references_changed");
}

Json exchangeSession(TransactionContext& tx, const PosContext& context) {
  try {
    return requirePosSellingSession(tx, context);
  } catch (const PosOperationError&) {
    refuseExchange("exchange_session_required");
  }
}

// The payment account of a cash difference: active, in the business currency, one of the
// session's register's payment accounts.
std::optional<Json> exchangeAccount(TransactionContext& tx, const Json& content, const Json& totals,
                                    const std::string& currency, const Json& session) {
  if (totals["cashMinor"].get<int64_t>() == 0)
    return std::nullopt;
  if (!content["moneyAccountSyncId"].is_string())
    refuseExchange("exchange_account_required");
  const auto account = tx.getFirstAsync(
      "SELECT account.id, account.kind FROM money_accounts AS account JOIN "
      "pos_register_cash_accounts AS link ON link.money_account_id = account.id WHERE "
      "account.sync_id = ? AND account.currency = ? AND account.archived_at IS NULL AND "
      "link.register_id = ?",
      {content["moneyAccountSyncId"], currency, session["registerId"]});
  if (!account)
    refuseExchange("exchange_account_required");
  return account;
}

std::string cashRoleOf(const std::string& kind) {
  if (kind == "bank")
    return "bank_account";
  if (kind == "wallet")
    return "wallet_account";
  return "cash_on_hand";
}

}  // namespace

Json exchangeTotals(const Json& content, const std::string& currency) {
  const Json checked = checkedExchangeContent(content);
  int64_t returned = 0;
  int64_t replacement = 0;
  for (const Json& line : checked["lines"]) {
    const int64_t amount = posCartLineAmount(line, currency);
    (line["side"] == "returned" ? returned : replacement) += amount;
  }
  const int64_t difference = replacement - returned;
  return {{"returnedMinor", returned},
          {"replacementMinor", replacement},
          {"differenceMinor", difference},
          {"cashMinor", checked["waiveDifference"].get<bool>() ? 0 : difference}};
}

std::optional<Json> findExchange(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync("SELECT * FROM pos_exchanges WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  Json exchange = exchangeJson(*row);
  exchange["stock"] = readPosExchangeStock(tx, id);
  return exchange;
}

Json saveExchange(TransactionContext& tx, const PosContext& context, const Json& content,
                  const std::optional<PosExchangeRef>& previous, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-exchanges", previous ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = exchangeSession(sp, context);
    const std::string currency = getCurrencySettings(sp).baseCurrency;
    const Json checked = checkedExchangeContent(content);
    for (const Json& line : checked["lines"]) {
      if (!sp.getFirstAsync("SELECT 1 AS found FROM products WHERE sync_id = ? AND archived_at IS "
                            "NULL",
                            {line["productSyncId"]}))
        refuseExchange("exchange_invalid");
    }
    const Json totals = exchangeTotals(checked, currency);
    const std::optional<Json> account = exchangeAccount(sp, checked, totals, currency, session);
    const std::string now = nowIso(services);
    const Json accountId = account ? (*account)["id"] : Json();
    int64_t id = 0;
    if (previous) {
      const auto row = sp.getFirstAsync(
          "SELECT status, revision, session_id FROM pos_exchanges WHERE id = ?", {previous->id});
      if (!row || rows::text(*row, "status") != "draft" ||
          rows::integer(*row, "revision") != previous->revision ||
          rows::integer(*row, "session_id") != session["id"].get<int64_t>())
        refuseExchange("exchange_changed");
      id = previous->id;
      sp.runAsync(
          "UPDATE pos_exchanges SET money_account_id = ?, revision = revision + 1, "
          "returned_minor = ?, replacement_minor = ?, difference_minor = ?, cash_minor = ?, "
          "source_payload = ?, updated_at = ? WHERE id = ?",
          {accountId, totals["returnedMinor"], totals["replacementMinor"],
           totals["differenceMinor"], totals["cashMinor"], canonicalCheckoutJson(checked), now,
           id});
    } else {
      id = sp.runAsync(
                 "INSERT INTO pos_exchanges (sync_id, session_id, money_account_id, status, "
                 "revision, currency, effective_on, returned_minor, replacement_minor, "
                 "difference_minor, cash_minor, source_payload, created_at, updated_at) VALUES "
                 "(?, ?, ?, 'draft', 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {createSyncId("exchange", *services.clock), session["id"], accountId, currency,
                  now.substr(0, 10), totals["returnedMinor"], totals["replacementMinor"],
                  totals["differenceMinor"], totals["cashMinor"], canonicalCheckoutJson(checked),
                  now, now})
               .lastInsertRowId;
    }
    const Json saved = *findExchange(sp, id);
    recordPosMutation(sp, services, "pos-exchanges", previous ? "update" : "create",
                      saved["syncId"].get<std::string>());
    return saved;
  });
}

void postPosExchangeJournal(TransactionContext& tx, int64_t id) {
  const Json exchange = *findExchange(tx, id);
  const std::string currency = exchange["currency"];
  const int64_t returned = exchange["returnedMinor"];
  const int64_t replacement = exchange["replacementMinor"];
  const int64_t difference = exchange["differenceMinor"];
  const bool waived = exchange["content"].value("waiveDifference", false);
  std::vector<PostingLine> lines;
  // A zero amount is not a posting line: an exchange of free goods posts only what it moved.
  const auto add = [&](std::string account, const char* direction, int64_t units,
                       std::optional<int64_t> moneyAccountId = std::nullopt) {
    if (units == 0)
      return;
    PostingLine line;
    line.accountCode = std::move(account);
    line.direction = direction;
    line.currency = currency;
    line.exactUnits = ExactUnits{units, units};
    line.moneyAccountId = moneyAccountId;
    lines.push_back(std::move(line));
  };
  add("sales_revenue", "credit", replacement);
  add("sales_revenue", "debit", returned);
  if (waived) {
    if (difference > 0)
      add("discount_allowed", "debit", difference);
    else
      add("discount_earned", "credit", -difference);
  } else if (difference != 0) {
    const auto account = tx.getFirstAsync(
        "SELECT account.id, account.kind FROM pos_exchanges AS exchange JOIN money_accounts AS "
        "account ON account.id = exchange.money_account_id WHERE exchange.id = ?",
        {id});
    if (!account)
      refuseExchange("exchange_account_required");
    add(cashRoleOf(rows::text(*account, "kind")), difference > 0 ? "debit" : "credit",
        difference > 0 ? difference : -difference, rows::integer(*account, "id"));
  }
  PostingSource source;
  source.sourceKind = "pos_exchange";
  source.sourceId = id;
  source.sourceEvent = "document";
  source.effectiveAt = exchange["effectiveOn"];
  source.description = "Exchange " + exchange["syncId"].get<std::string>();
  replacePosting(tx, source, std::move(lines));
}

Json submitExchange(TransactionContext& tx, const PosContext& context,
                    const PosExchangeRef& exchange, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-exchanges", "submit");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::optional<Json> found = findExchange(sp, exchange.id);
    if (!found)
      refuseExchange("exchange_changed");
    if ((*found)["status"] == "posted" && (*found)["revision"] == exchange.revision)
      return *found;
    if ((*found)["status"] != "draft" || (*found)["revision"] != exchange.revision)
      refuseExchange("exchange_changed");
    Json session;
    try {
      session = requirePosSellingSession(sp, context);
    } catch (const PosOperationError&) {
      refuseExchange("exchange_session_changed");
    }
    if (session["id"] != (*found)["sessionId"] ||
        (*found)["effectiveOn"] != nowIso(services).substr(0, 10))
      refuseExchange("exchange_session_changed");
    requireExchangeReferences(sp, *found, session);
    const Json totals = exchangeTotals((*found)["content"], (*found)["currency"]);
    // The stored totals are what the draft showed; they must still be what its lines add up to.
    for (const char* member : {"returnedMinor", "replacementMinor", "differenceMinor", "cashMinor"})
      if (totals[member] != (*found)[member])
        refuseExchange("exchange_changed");
    exchangeAccount(sp, (*found)["content"], totals, (*found)["currency"], session);
    const std::string now = nowIso(services);
    sp.runAsync(
        "UPDATE pos_exchanges SET status = 'posted', posted_at = ?, updated_at = ? WHERE id = ?",
        {now, now, exchange.id});
    postPosExchangeJournal(sp, exchange.id);
    postPosExchangeStock(
        sp,
        {exchange.id, session["locationId"].get<int64_t>(),
         (*found)["effectiveOn"].get<std::string>(), (*found)["currency"].get<std::string>()},
        checkedExchangeContent((*found)["content"])["lines"], services);
    const Json posted = *findExchange(sp, exchange.id);
    recordPosMutation(sp, services, "pos-exchanges", "submit", posted["syncId"].get<std::string>());
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_exchange", posted["syncId"].get<std::string>());
    reconcilePosSession(sp, session["id"]);
    return posted;
  });
}

}  // namespace kestrova::app
