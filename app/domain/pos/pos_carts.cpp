#include "app/domain/pos/pos_carts.h"

#include <algorithm>
#include <utility>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/pos_prices.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout_rates.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sell_workspace.h"
#include "app/domain/pos/pos_sessions.h"
#include "base/canonical_json.h"
#include "base/random.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr size_t kHeldNoteLength = 160;

std::string accountOf(const PosContext& context) {
  return context.userId.value_or("");
}

std::optional<Json> cartRow(TransactionContext& tx, const std::string& cartId) {
  return tx.getFirstAsync(
      "SELECT cart.cart_id, cart.account_id, cart.installation_id, cart.revision, "
      "cart.content_json, cart.price_lists, cart.fenced, cart.updated_at, workspace.session_id, "
      "coalesce(workspace.selected, 0) AS selected FROM pos_carts AS cart LEFT JOIN "
      "pos_cart_workspaces AS workspace ON workspace.cart_id = cart.cart_id WHERE cart.cart_id = "
      "?",
      {cartId});
}

Json cartJson(const Json& row) {
  return {{"cartId", rows::text(row, "cart_id")},
          {"accountId", rows::text(row, "account_id")},
          {"installationId", rows::text(row, "installation_id")},
          {"revision", rows::integer(row, "revision")},
          {"content", posJsonColumn(row, "content_json")},
          {"priceLists", posJsonColumn(row, "price_lists")},
          {"fenced", rows::flag(row, "fenced")},
          {"sessionId", rows::nullable(rows::optionalInteger(row, "session_id"))},
          {"selected", rows::flag(row, "selected")},
          {"updatedAt", rows::text(row, "updated_at")}};
}

// The checkout attempt of a cart revision: its status and whether it completed.
struct Attempt {
  std::string status;
  bool completed = false;
};

std::optional<Attempt> attemptOf(TransactionContext& tx, const std::string& cartId,
                                 int64_t revision) {
  const auto row = tx.getFirstAsync(
      "SELECT intent.status, EXISTS (SELECT 1 FROM pos_checkout_completions AS done WHERE "
      "done.checkout_key = intent.checkout_key) AS completed FROM pos_checkout_intents AS intent "
      "WHERE intent.cart_id = ? AND intent.cart_revision = ?",
      {cartId, revision});
  if (!row)
    return std::nullopt;
  return Attempt{rows::text(*row, "status"), rows::flag(*row, "completed")};
}

// Whether an attempt on the cart (any revision) still waits for its outcome: neither completed
// nor given up.
bool hasUnresolvedAttempt(TransactionContext& tx, const std::string& cartId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM pos_checkout_intents AS intent WHERE intent.cart_id = ? AND "
          "intent.status <> 'failed' AND NOT EXISTS (SELECT 1 FROM pos_checkout_completions AS "
          "done WHERE done.checkout_key = intent.checkout_key) LIMIT 1",
          {cartId})
      .has_value();
}

void requireSellPermission(const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "sell");
}

void insertCart(TransactionContext& tx, const std::string& cartId, const PosContext& context,
                const std::string& contentText, const std::string& now) {
  tx.runAsync(
      "INSERT INTO pos_carts (cart_id, account_id, installation_id, revision, content_json, "
      "created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?, ?)",
      {cartId, accountOf(context), context.installId, contentText, now, now});
  tx.runAsync(
      "INSERT INTO pos_cart_revisions (cart_id, revision, content_json, created_at) VALUES (?, 1, "
      "?, ?)",
      {cartId, contentText, now});
}

void selectCart(TransactionContext& tx, int64_t sessionId, const std::string& cartId) {
  tx.runAsync("UPDATE pos_cart_workspaces SET selected = 0 WHERE session_id = ? AND selected = 1",
              {sessionId});
  tx.runAsync(
      "INSERT INTO pos_cart_workspaces (session_id, cart_id, selected) VALUES (?, ?, 1) ON "
      "CONFLICT (session_id, cart_id) DO UPDATE SET selected = 1",
      {sessionId, cartId});
}

std::string newEmptyCart(TransactionContext& tx, const PosContext& context, const Json& session,
                         const DomainServices& services) {
  const std::string cartId = randomUuidV4();
  const std::string currency = session["registerSnapshot"].value("default_currency", "");
  insertCart(tx, cartId, context, canonicalJson(emptyPosCartContent(currency)), nowIso(services));
  selectCart(tx, session["id"].get<int64_t>(), cartId);
  return cartId;
}

std::optional<std::string> selectedCartId(TransactionContext& tx, const PosContext& context,
                                          int64_t sessionId) {
  const auto row = tx.getFirstAsync(
      "SELECT cart.cart_id FROM pos_cart_workspaces AS workspace JOIN pos_carts AS cart ON "
      "cart.cart_id = workspace.cart_id WHERE workspace.session_id = ? AND workspace.selected = 1 "
      "AND cart.account_id = ? AND cart.installation_id = ? ORDER BY cart.updated_at DESC LIMIT 1",
      {sessionId, accountOf(context), context.installId});
  if (!row)
    return std::nullopt;
  return rows::text(*row, "cart_id");
}

// The selected cart as the caller sees it: current revision, editable, not being checked out.
Json requireSelectedCart(TransactionContext& tx, const PosContext& context, int64_t sessionId,
                         const PosCartRef& cart) {
  const auto selected = selectedCartId(tx, context, sessionId);
  const auto row = cartRow(tx, cart.cartId);
  if (!selected || *selected != cart.cartId || !row ||
      rows::integer(*row, "revision") != cart.revision)
    throw PosOperationError("checkout_revision_conflict");
  if (rows::flag(*row, "fenced") || rows::text(*row, "installation_id") != context.installId)
    throw PosOperationError("checkout_fenced");
  if (attemptOf(tx, cart.cartId, cart.revision))
    throw PosOperationError("checkout_outcome_unresolved");
  return *row;
}

// The most recently updated unfenced cart of this account and installation whose current
// revision has a checkout attempt in the session, by this cashier (or by none), that has not
// completed. (A held sale never has one: holding needs a cart without an attempt, and a cancelled
// attempt leaves its cart at a new revision.)
std::optional<std::string> attemptedCartOf(TransactionContext& tx, const PosContext& context,
                                           const Json& session) {
  const auto row = tx.getFirstAsync(
      "SELECT cart.cart_id FROM pos_checkout_intents AS intent JOIN pos_carts AS cart ON "
      "cart.cart_id = intent.cart_id AND cart.revision = intent.cart_revision WHERE "
      "json_extract(intent.intent_json, '$.sessionSyncId') = ? AND "
      "coalesce(json_extract(intent.intent_json, '$.cashierUserId'), ?) = ? AND cart.account_id "
      "= ? AND cart.installation_id = ? AND cart.fenced = 0 AND NOT EXISTS (SELECT 1 FROM "
      "pos_checkout_completions AS done WHERE done.checkout_key = intent.checkout_key) ORDER BY "
      "cart.updated_at DESC, cart.cart_id DESC LIMIT 1",
      {session["syncId"], accountOf(context), accountOf(context), accountOf(context),
       context.installId});
  if (!row)
    return std::nullopt;
  return rows::text(*row, "cart_id");
}

int64_t heldCount(TransactionContext& tx, const PosContext& context, int64_t sessionId) {
  const auto row = tx.getFirstAsync(
      "SELECT COUNT(*) AS n FROM pos_cart_workspaces AS workspace JOIN pos_carts AS cart ON "
      "cart.cart_id = workspace.cart_id WHERE workspace.session_id = ? AND workspace.selected = 0 "
      "AND cart.account_id = ? AND cart.installation_id = ? AND cart.fenced = 0 AND "
      "json_array_length(cart.content_json, '$.lines') > 0 AND NOT EXISTS (SELECT 1 FROM "
      "pos_checkout_intents AS intent WHERE intent.cart_id = cart.cart_id AND "
      "intent.cart_revision = cart.revision)",
      {sessionId, accountOf(context), context.installId});
  return row ? rows::integer(*row, "n") : 0;
}

// The counted accounts of the session: the sale currency first, then by currency and sync id.
Json countedAccounts(const Json& session) {
  const std::string saleCurrency = session["registerSnapshot"].value("default_currency", "");
  std::vector<Json> accounts(session["openingCash"].begin(), session["openingCash"].end());
  std::stable_sort(accounts.begin(), accounts.end(), [&](const Json& left, const Json& right) {
    const auto key = [&](const Json& account) {
      return std::make_tuple(account.value("currency", "") != saleCurrency,
                             account.value("currency", ""),
                             account.value("money_account_sync_id", ""));
    };
    return key(left) < key(right);
  });
  return accounts;
}

// Each counted account with its rate to the base currency on the day (null: no usable rate).
Json withRatesToBase(TransactionContext& tx, Json accounts, const std::string& baseCurrency,
                     const std::string& day) {
  for (Json& account : accounts) {
    const auto rate = posRateToBase(tx, account.value("currency", ""), baseCurrency, day);
    account["rateToBase"] = rate ? Json(*rate) : Json();
  }
  return accounts;
}

// The cart's customer {syncId, name} (null for a walk-in sale or one no longer found) and the
// names of its products by sync id.
std::pair<Json, Json> cartNames(TransactionContext& tx, const Json& content) {
  Json customer;
  if (content.contains("customerSyncId") && content["customerSyncId"].is_string()) {
    if (const auto party = tx.getFirstAsync("SELECT sync_id, name FROM parties WHERE sync_id = ?",
                                            {content["customerSyncId"]}))
      customer = {{"syncId", rows::text(*party, "sync_id")}, {"name", rows::text(*party, "name")}};
  }
  Json syncIds = Json::array();
  for (const Json& line : content.value("lines", Json::array()))
    syncIds.push_back(line.value("productSyncId", ""));
  Json names = Json::object();
  for (const Json& row :
       tx.getAllAsync("SELECT sync_id, name FROM products WHERE sync_id IN (SELECT value FROM "
                      "json_each(?))",
                      {syncIds.dump()}))
    names[rows::text(row, "sync_id")] = rows::text(row, "name");
  return {customer, names};
}

Json workspaceAnswer(TransactionContext& tx, const PosContext& context, const Json& session,
                     const std::string& cartId, const DomainServices& services) {
  Json answer = posSellWorkspaceDetails(tx, context, session, services);
  const Json cart = cartJson(*cartRow(tx, cartId));
  auto [customer, productNames] = cartNames(tx, cart["content"]);
  answer["session"] = session;
  answer["cart"] = cart;
  answer["customer"] = std::move(customer);
  answer["productNames"] = std::move(productNames);
  answer["cashAccounts"] =
      withRatesToBase(tx, countedAccounts(session), answer["baseCurrency"], answer["rateDate"]);
  answer["heldSales"] = heldCount(tx, context, session["id"].get<int64_t>());
  // The day's rate quotes the checkout converts tenders with, one per counted account currency,
  // in every cart operation's answer, so that a screen refreshed by any of them converts as the
  // checkout will.
  std::vector<std::string> currencies;
  for (const Json& account : answer["cashAccounts"])
    currencies.push_back(account.value("currency", ""));
  answer["rates"] = posCheckoutRateOptions(
      tx, session["registerSnapshot"].value("default_currency", ""),
      answer["baseCurrency"].get<std::string>(), currencies, answer["rateDate"].get<std::string>());
  return answer;
}

bool hasLines(const Json& row) {
  const Json content = posJsonColumn(row, "content_json");
  return content.is_object() && content.contains("lines") && !content["lines"].empty();
}

}  // namespace

std::optional<Json> readPosCartInTransaction(TransactionContext& tx, const std::string& cartId) {
  const auto row = cartRow(tx, cartId);
  if (!row)
    return std::nullopt;
  return cartJson(*row);
}

Json savePosCartInTransaction(TransactionContext& tx, const PosContext& context,
                              const PosCartSave& save, const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string contentText = canonicalJson(validatePosCartContent(save.content));
    const std::string now = nowIso(services);
    if (!save.cartId) {
      const std::string cartId = randomUuidV4();
      insertCart(sp, cartId, context, contentText, now);
      return cartJson(*cartRow(sp, cartId));
    }
    const auto row = cartRow(sp, *save.cartId);
    if (!row)
      throw PosOperationError("checkout_cart_not_found");
    if (rows::flag(*row, "fenced") || rows::text(*row, "installation_id") != context.installId)
      throw PosOperationError("checkout_fenced");
    const int64_t revision = rows::integer(*row, "revision");
    if (save.expectedRevision != revision)
      throw PosOperationError("checkout_revision_conflict");
    const auto attempt = attemptOf(sp, *save.cartId, revision);
    const bool retryAfterFailure = attempt && attempt->status == "failed" && !attempt->completed;
    if (attempt && !retryAfterFailure)
      throw PosOperationError("checkout_intent_locked");
    if (rows::text(*row, "content_json") == contentText && !retryAfterFailure)
      return cartJson(*row);
    sp.runAsync(
        "UPDATE pos_carts SET revision = ?, content_json = ?, updated_at = ? WHERE cart_id = ?",
        {revision + 1, contentText, now, *save.cartId});
    sp.runAsync(
        "INSERT INTO pos_cart_revisions (cart_id, revision, content_json, created_at) VALUES (?, "
        "?, ?, ?)",
        {*save.cartId, revision + 1, contentText, now});
    return cartJson(*cartRow(sp, *save.cartId));
  });
}

Json loadPosCheckoutWorkspace(TransactionContext& tx, const PosContext& context,
                              const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const int64_t sessionId = session["id"].get<int64_t>();
    std::optional<std::string> cartId = selectedCartId(sp, context, sessionId);
    if (cartId) {
      // A sold cart is done with: it leaves the session's carts (it is neither being sold nor a
      // held sale, and the queries over the session's carts need not step over every sale made)
      // and the next sale starts on a new one.
      const auto row = cartRow(sp, *cartId);
      const auto attempt = attemptOf(sp, *cartId, rows::integer(*row, "revision"));
      if (attempt && attempt->completed) {
        sp.runAsync("DELETE FROM pos_cart_workspaces WHERE cart_id = ?", {*cartId});
        cartId.reset();
      }
    }
    if (!cartId) {
      // A cart whose checkout was started but that lost its selection (a page that went away
      // mid-checkout): it is taken up again so that its attempt is finished or given up.
      cartId = attemptedCartOf(sp, context, session);
      if (cartId)
        selectCart(sp, sessionId, *cartId);
    }
    if (!cartId)
      cartId = newEmptyCart(sp, context, session, services);
    const Json cart = cartJson(*cartRow(sp, *cartId));
    const bool attempted = attemptOf(sp, *cartId, cart["revision"].get<int64_t>()).has_value();
    if (!attempted && !cart["fenced"].get<bool>()) {
      if (cart["content"].value("currency", "") !=
          session["registerSnapshot"].value("default_currency", ""))
        throw PosOperationError("checkout_cart_currency_mismatch");
      // The customer is chosen again for every sale taken up: a name left on a cart from an
      // earlier visit is not charged on credit by mistake.
      if (!cart["content"].value("customerSyncId", Json()).is_null()) {
        Json content = cart["content"];
        content["customerSyncId"] = nullptr;
        savePosCartInTransaction(sp, context, {*cartId, cart["revision"].get<int64_t>(), content},
                                 services);
      }
    }
    return workspaceAnswer(sp, context, session, *cartId, services);
  });
}

Json savePosWorkspaceCart(TransactionContext& tx, const PosContext& context, const PosCartRef& cart,
                          const Json& content, const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    requireSelectedCart(sp, context, session["id"].get<int64_t>(), cart);
    const Json checked = validatePosCartContent(content);
    if (checked["currency"] != session["registerSnapshot"].value("default_currency", ""))
      throw PosOperationError("checkout_cart_currency_mismatch");
    savePosCartInTransaction(sp, context, {cart.cartId, cart.revision, checked}, services);
    return workspaceAnswer(sp, context, session, cart.cartId, services);
  });
}

Json discountPosWorkspaceCart(TransactionContext& tx, const PosContext& context,
                              const PosCartRef& cart, int64_t discountMinor,
                              const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const Json row = requireSelectedCart(sp, context, session["id"].get<int64_t>(), cart);
    const Json discounted = withPosCartDiscount(posJsonColumn(row, "content_json"), discountMinor);
    savePosCartInTransaction(sp, context, {cart.cartId, cart.revision, discounted}, services);
    return workspaceAnswer(sp, context, session, cart.cartId, services);
  });
}

Json selectPosCartCustomer(TransactionContext& tx, const PosContext& context,
                           const PosCartRef& cart, const std::optional<std::string>& customerSyncId,
                           const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const Json row = requireSelectedCart(sp, context, session["id"].get<int64_t>(), cart);
    if (customerSyncId &&
        !sp.getFirstAsync("SELECT 1 AS found FROM parties WHERE sync_id = ? AND is_customer = 1 "
                          "AND archived_at IS NULL",
                          {*customerSyncId}))
      throw PosOperationError("checkout_customer_required");
    Json content = posJsonColumn(row, "content_json");
    content["customerSyncId"] = customerSyncId ? Json(*customerSyncId) : Json();
    savePosCartInTransaction(sp, context, {cart.cartId, cart.revision, content}, services);
    return workspaceAnswer(sp, context, session, cart.cartId, services);
  });
}

std::optional<int64_t> posCartPriceListId(TransactionContext& tx, int64_t registerId,
                                          const Json& content) {
  const auto given = content.find("priceListSyncId");
  if (given == content.end() || !given->is_string())
    return resolvePosSalePriceList(tx, registerId, std::nullopt);
  const auto list =
      tx.getFirstAsync("SELECT id FROM price_lists WHERE sync_id = ?", {given->get<std::string>()});
  if (!list)
    throw PosOperationError("checkout_price_list_unavailable");
  return resolvePosSalePriceList(tx, registerId,
                                 std::optional<std::optional<int64_t>>(rows::integer(*list, "id")));
}

Json switchPosCartPriceList(TransactionContext& tx, const PosContext& context,
                            const PosCartRef& cart,
                            const std::optional<std::string>& priceListSyncId,
                            const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const Json row = requireSelectedCart(sp, context, session["id"].get<int64_t>(), cart);
    Json content = posJsonColumn(row, "content_json");
    const int64_t discount = posCartDiscount(content);
    if (priceListSyncId)
      content["priceListSyncId"] = *priceListSyncId;
    else
      content.erase("priceListSyncId");
    const int64_t registerId = session["registerId"];
    PosPriceOptions options;
    options.priceListId = posCartPriceListId(sp, registerId, content);
    options.currency = content["currency"];
    options.day = nowIso(services).substr(0, 10);
    std::vector<PosCartLine> lines;
    for (const Json& line : content["lines"]) {
      const auto product =
          sp.getFirstAsync("SELECT id FROM products WHERE sync_id = ? AND archived_at IS NULL",
                           {line["productSyncId"]});
      if (!product)
        throw PosOperationError("checkout_price_or_unit_changed");
      lines.push_back({rows::integer(*product, "id")});
    }
    const std::vector<PricedPosCartLine> priced = pricePosCartLines(sp, registerId, lines, options);
    for (size_t index = 0; index < priced.size(); ++index)
      content["lines"][index]["unitPriceMinor"] = priced[index].unitPriceMinor;
    const Json repriced = withPosCartDiscount(content, discount);
    savePosCartInTransaction(sp, context, {cart.cartId, cart.revision, repriced}, services);
    return workspaceAnswer(sp, context, session, cart.cartId, services);
  });
}

Json holdPosWorkspaceCart(TransactionContext& tx, const PosContext& context, const PosCartRef& cart,
                          const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const Json row = requireSelectedCart(sp, context, session["id"].get<int64_t>(), cart);
    if (!hasLines(row))
      throw PosOperationError("checkout_hold_empty");
    sp.runAsync("UPDATE pos_carts SET updated_at = ? WHERE cart_id = ?",
                {nowIso(services), cart.cartId});
    const std::string next = newEmptyCart(sp, context, session, services);
    recordPosMutation(sp, services, "pos-receipts", "hold", cart.cartId);
    return workspaceAnswer(sp, context, session, next, services);
  });
}

Json resumePosHeldSale(TransactionContext& tx, const PosContext& context, const PosCartRef& current,
                       const std::string& heldCartId, bool holdCurrent,
                       const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const int64_t sessionId = session["id"].get<int64_t>();
    const Json row = requireSelectedCart(sp, context, sessionId, current);
    if (hasLines(row) && !holdCurrent)
      throw PosOperationError("checkout_hold_required");
    const auto held = cartRow(sp, heldCartId);
    if (!held || heldCartId == current.cartId ||
        rows::optionalInteger(*held, "session_id") != sessionId || rows::flag(*held, "selected") ||
        rows::flag(*held, "fenced") || rows::text(*held, "account_id") != accountOf(context) ||
        rows::text(*held, "installation_id") != context.installId || !hasLines(*held) ||
        attemptOf(sp, heldCartId, rows::integer(*held, "revision")))
      throw PosOperationError("checkout_held_sale_unavailable");
    if (hasLines(row))
      sp.runAsync("UPDATE pos_carts SET updated_at = ? WHERE cart_id = ?",
                  {nowIso(services), current.cartId});
    selectCart(sp, sessionId, heldCartId);
    recordPosMutation(sp, services, "pos-receipts", "resume", heldCartId);
    return workspaceAnswer(sp, context, session, heldCartId, services);
  });
}

Json copySelectedRestoredCart(TransactionContext& tx, const PosContext& context,
                              const std::string& restoredCartId, const DomainServices& services) {
  requireSellPermission(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requirePosSellingSession(sp, context);
    const int64_t sessionId = session["id"].get<int64_t>();
    const auto restored = cartRow(sp, restoredCartId);
    if (!restored || !rows::flag(*restored, "fenced") ||
        rows::text(*restored, "account_id") != accountOf(context) ||
        rows::text(*restored, "installation_id") != context.installId)
      throw PosOperationError("checkout_held_sale_unavailable");
    Json content = posJsonColumn(*restored, "content_json");
    if (content.value("currency", "") != session["registerSnapshot"].value("default_currency", ""))
      throw PosOperationError("checkout_cart_currency_mismatch");
    if (hasUnresolvedAttempt(sp, restoredCartId))
      throw PosOperationError("checkout_outcome_unresolved");
    const auto attempt = attemptOf(sp, restoredCartId, rows::integer(*restored, "revision"));
    if (attempt && attempt->completed)
      throw PosOperationError("checkout_held_sale_unavailable");
    if (const auto current = selectedCartId(sp, context, sessionId);
        current && hasUnresolvedAttempt(sp, *current))
      throw PosOperationError("checkout_outcome_unresolved");
    content["customerSyncId"] = nullptr;
    const std::string cartId = randomUuidV4();
    insertCart(sp, cartId, context, canonicalJson(validatePosCartContent(content)),
               nowIso(services));
    selectCart(sp, sessionId, cartId);
    recordPosMutation(sp, services, "pos-receipts", "copy-restored", cartId);
    return workspaceAnswer(sp, context, session, cartId, services);
  });
}

Json listPosHeldSales(TransactionContext& tx, const PosContext& context, const std::string& text,
                      int page) {
  const Json session = requirePosSellingSession(tx, context);
  const int64_t from = static_cast<int64_t>(std::max(page, 1) - 1) * kPosHeldSalePage;
  const auto found = tx.getAllAsync(
      "SELECT cart.cart_id, cart.updated_at, cart.content_json FROM pos_cart_workspaces AS "
      "workspace JOIN pos_carts AS cart ON cart.cart_id = workspace.cart_id WHERE "
      "workspace.session_id = ? AND workspace.selected = 0 AND cart.account_id = ? AND "
      "cart.installation_id = ? AND cart.fenced = 0 AND json_array_length(cart.content_json, "
      "'$.lines') > 0 AND NOT EXISTS (SELECT 1 FROM pos_checkout_intents AS intent WHERE "
      "intent.cart_id = cart.cart_id AND intent.cart_revision = cart.revision) AND (? = '' OR "
      "instr(lower(coalesce(json_extract(cart.content_json, '$.note'), '')), lower(?)) > 0 OR "
      "instr(cart.updated_at, ?) > 0) ORDER BY cart.updated_at DESC, cart.cart_id LIMIT ? OFFSET "
      "?",
      {session["id"], accountOf(context), context.installId, text, text, text,
       static_cast<int64_t>(kPosHeldSalePage) + 1, from});
  Json items = Json::array();
  for (size_t index = 0; index < found.size() && index < kPosHeldSalePage; ++index) {
    const Json content = posJsonColumn(found[index], "content_json");
    const std::string note = content.value("note", "");
    items.push_back({{"cartId", rows::text(found[index], "cart_id")},
                     {"updatedAt", rows::text(found[index], "updated_at")},
                     {"note", utf16Prefix(note, kHeldNoteLength)},
                     {"currency", content.value("currency", "")},
                     {"lineCount", content["lines"].size()},
                     {"totalMinor", posCartTotal(content)}});
  }
  return {{"items", items}, {"hasMore", found.size() > kPosHeldSalePage}};
}

Json fencePosWorkAfterRestore(SqlExecutor& tx, const std::string& installId) {
  const auto tables = tx.getFirstAsync(
      "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name IN ('pos_carts', "
      "'pos_registers', 'pos_register_bindings', 'pos_register_binding_releases', "
      "'pos_local_binding_fences')");
  if (!tables || rows::integer(*tables, "n") != 5)
    return {{"carts", 0}, {"bindings", 0}, {"returnDrafts", 0}};
  const int64_t carts =
      tx.runAsync("UPDATE pos_carts SET fenced = 1 WHERE installation_id = ? AND fenced = 0",
                  {installId})
          .changes;
  // Return drafts are this installation's unfinished work too: a restored one must not be
  // refunded from (the refund may have been made after the backup), and it does not hold up
  // the close of its session.
  int64_t drafts = 0;
  if (tx.getFirstAsync("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = "
                       "'pos_return_drafts'"))
    drafts = tx.runAsync(
                   "UPDATE pos_return_drafts SET fenced = 1 WHERE installation_id = ? AND "
                   "fenced = 0",
                   {installId})
                 .changes;
  const int64_t bindings = fencePosBindingsAfterRestore(tx, installId);
  return {{"carts", carts}, {"bindings", bindings}, {"returnDrafts", drafts}};
}

}  // namespace kestrova::app
