#include "app/domain/pos/pos_sessions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_credit_note_drawers.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_registers.h"
#include "app/domain/pos/pos_rows.h"
#include "base/canonical_json.h"
#include "base/js_number.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr const char* kSessionSelect =
    "SELECT id, sync_id, register_id, binding_id, location_id, opened_install_id, cashier_name, "
    "cashier_user_id, policy_version, opened_at, register_snapshot, opening_cash, note, "
    "source_payload FROM pos_sessions";

struct PaymentAccount {
  int64_t id = 0;
  std::string syncId;
  std::string name;
  std::string kind;
  std::string currency;
  bool archived = false;
};

std::vector<PaymentAccount> registerAccounts(TransactionContext& tx, int64_t registerId) {
  std::vector<PaymentAccount> accounts;
  for (const Json& row : tx.getAllAsync(
           "SELECT account.id, account.sync_id, account.name, account.kind, link.currency, "
           "account.archived_at FROM pos_register_cash_accounts AS link JOIN money_accounts AS "
           "account ON account.id = link.money_account_id WHERE link.register_id = ? ORDER BY "
           "account.sync_id",
           {registerId}))
    accounts.push_back({rows::integer(row, "id"), rows::text(row, "sync_id"),
                        rows::text(row, "name"), rows::text(row, "kind"),
                        rows::text(row, "currency"),
                        rows::optionalText(row, "archived_at").has_value()});
  return accounts;
}

// A counted amount in storage units: finite, ≥ 0 and exact at the currency's precision.
int64_t countedUnits(const Json& amount, const std::string& currency) {
  std::string text;
  if (amount.is_string()) {
    text = amount.get<std::string>();
  } else if (amount.is_number()) {
    const double value = amount.get<double>();
    if (!std::isfinite(value))
      throw PosOperationError("invalid_cash_count");
    text = amount.is_number_float() ? formatJsNumber(value) : amount.dump();
  } else {
    throw PosOperationError("invalid_cash_count");
  }
  try {
    const Money money = parseMoneyAmount(text, currency);
    if (money.units < 0)
      throw PosOperationError("invalid_cash_count");
    return money.units;
  } catch (const MoneyError&) {
    throw PosOperationError("invalid_cash_count");
  }
}

// Exactly one count per cash account, in its currency → account sync id → units.
std::map<std::string, int64_t> readCounts(const std::vector<PosCashCount>& counts,
                                          const std::vector<PaymentAccount>& accounts) {
  std::map<std::string, const PaymentAccount*> cash;
  for (const PaymentAccount& account : accounts) {
    if (account.kind == "cash")
      cash[account.syncId] = &account;
  }
  std::map<std::string, int64_t> units;
  for (const PosCashCount& count : counts) {
    const auto account = cash.find(count.moneyAccountSyncId);
    if (account == cash.end() || units.count(count.moneyAccountSyncId) > 0 ||
        count.currency != account->second->currency)
      throw PosOperationError("cash_count_currencies");
    units[count.moneyAccountSyncId] = countedUnits(count.amount, account->second->currency);
  }
  if (units.size() != cash.size())
    throw PosOperationError("cash_count_currencies");
  return units;
}

std::optional<std::string> validNote(const std::optional<std::string>& note) {
  if (!note || note->empty())
    return std::nullopt;
  const auto length = utf16Length(*note);
  if (!length || *length > kMaxPosSessionNoteLength)
    throw PosOperationError("invalid_configuration");
  return note;
}

std::optional<Json> closureOf(TransactionContext& tx, int64_t sessionId) {
  return tx.getFirstAsync(
      "SELECT id, sync_id, closed_install_id, closed_at, closing_cash, note FROM "
      "pos_session_closures WHERE session_id = ? ORDER BY id LIMIT 1",
      {sessionId});
}

Json sessionJson(TransactionContext& tx, const Json& row) {
  Json record = rows::camelRow(row, {"register_snapshot", "opening_cash"});
  record.erase("sourcePayload");
  const auto closure = closureOf(tx, rows::integer(row, "id"));
  record["status"] = closure ? "closed" : "open";
  record["conflicts"] = posSessionConflicts(tx, rows::integer(row, "id"));
  if (closure) {
    record["closure"] = {{"id", rows::integer(*closure, "id")},
                         {"syncId", rows::text(*closure, "sync_id")},
                         {"closedAt", rows::text(*closure, "closed_at")},
                         {"closingCash", posJsonColumn(*closure, "closing_cash")},
                         {"note", rows::nullable(rows::optionalText(*closure, "note"))}};
  } else {
    record["closure"] = nullptr;
  }
  return record;
}

Json requireSessionRow(TransactionContext& tx, int64_t sessionId) {
  const auto row = tx.getFirstAsync(std::string(kSessionSelect) + " WHERE id = ?", {sessionId});
  if (!row)
    throw PosOperationError("session_not_found");
  return *row;
}

std::optional<int64_t> openSessionOfInstallation(TransactionContext& tx,
                                                 std::string_view installId) {
  const auto row = tx.getFirstAsync(
      "SELECT session.id FROM pos_sessions AS session WHERE session.opened_install_id = ? AND NOT "
      "EXISTS (SELECT 1 FROM pos_session_closures AS closure WHERE closure.session_id = "
      "session.id) ORDER BY session.opened_at DESC, session.id DESC LIMIT 1",
      {std::string(installId)});
  if (!row)
    return std::nullopt;
  return rows::integer(*row, "id");
}

Json registerSnapshot(TransactionContext& tx, const Json& reg) {
  const auto location = tx.getFirstAsync("SELECT sync_id, name FROM locations WHERE id = ?",
                                         {rows::integer(reg, "location_id")});
  Json snapshot = {{"register_sync_id", rows::text(reg, "sync_id")},
                   {"name", rows::text(reg, "name")},
                   {"location_sync_id", location ? rows::text(*location, "sync_id") : ""},
                   {"location_name", location ? rows::text(*location, "name") : ""},
                   {"price_list_sync_id", nullptr},
                   {"price_list_name", nullptr},
                   {"default_currency", rows::text(reg, "default_currency")},
                   {"revision", rows::integer(reg, "revision")},
                   {"receipt_header", rows::text(reg, "receipt_header")},
                   {"receipt_footer", rows::text(reg, "receipt_footer")}};
  if (const auto listId = rows::optionalInteger(reg, "price_list_id")) {
    const auto list =
        tx.getFirstAsync("SELECT sync_id, name FROM price_lists WHERE id = ?", {*listId});
    if (list) {
      snapshot["price_list_sync_id"] = rows::text(*list, "sync_id");
      snapshot["price_list_name"] = rows::text(*list, "name");
    }
  }
  Json additional = Json::array();
  for (const Json& list : tx.getAllAsync(
           "SELECT list.sync_id FROM pos_register_additional_price_lists AS link JOIN price_lists "
           "AS list ON list.id = link.price_list_id WHERE link.register_id = ? ORDER BY "
           "list.sync_id",
           {rows::integer(reg, "id")}))
    additional.push_back(rows::text(list, "sync_id"));
  if (!additional.empty())
    snapshot["additional_price_list_sync_ids"] = additional;
  return snapshot;
}

// The checks of opening that concern the register's configuration today.
void checkRegisterCanOpen(TransactionContext& tx, const Json& reg,
                          const std::vector<PaymentAccount>& accounts) {
  const CurrencySettings settings = getCurrencySettings(tx);
  const std::string currency = rows::text(reg, "default_currency");
  if (std::find(settings.enabledCurrencies.begin(), settings.enabledCurrencies.end(), currency) ==
      settings.enabledCurrencies.end())
    throw PosOperationError("invalid_default_currency");
  if (const auto listId = rows::optionalInteger(reg, "price_list_id")) {
    if (!tx.getFirstAsync("SELECT 1 AS found FROM price_lists WHERE id = ? AND archived_at IS NULL",
                          {*listId}))
      throw PosOperationError("invalid_price_list");
  }
  if (accounts.empty() || std::any_of(accounts.begin(), accounts.end(),
                                      [](const PaymentAccount& a) { return a.archived; }))
    throw PosOperationError("invalid_cash_accounts");
  if (!tx.getFirstAsync("SELECT 1 AS found FROM locations WHERE id = ? AND archived_at IS NULL",
                        {rows::integer(reg, "location_id")}))
    throw PosOperationError("invalid_location");
}

Json openingCashJson(const std::vector<PaymentAccount>& accounts,
                     const std::map<std::string, int64_t>& counted) {
  Json cash = Json::array();
  for (const PaymentAccount& account : accounts) {
    const auto found = counted.find(account.syncId);
    cash.push_back({{"currency", account.currency},
                    {"money_account_sync_id", account.syncId},
                    {"money_account_name", account.name},
                    {"account_kind", account.kind},
                    {"amount_minor", found == counted.end() ? 0 : found->second}});
  }
  return cash;
}

std::vector<std::string> syncIds(TransactionContext& tx, const std::string& sql, int64_t id) {
  std::vector<std::string> ids;
  for (const Json& row : tx.getAllAsync(sql, {id}))
    ids.push_back(rows::text(row, "sync_id"));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The sync ids of what the drawer of the session took part in.
Json sessionEvidence(TransactionContext& tx, int64_t sessionId) {
  Json evidence = {
      {"sale_sync_ids", syncIds(tx,
                                "SELECT sync_id FROM pos_sales WHERE session_id = ? AND "
                                "source_payload IS NOT NULL",
                                sessionId)},
      {"return_sync_ids", syncIds(tx,
                                  "SELECT sync_id FROM pos_returns WHERE session_id = ? AND "
                                  "source_payload IS NOT NULL",
                                  sessionId)},
      {"exchange_sync_ids", syncIds(tx,
                                    "SELECT sync_id FROM pos_exchanges WHERE session_id = ? AND "
                                    "status = 'posted'",
                                    sessionId)},
      {"credit_note_sync_ids", readPosDrawerCreditIds(tx, sessionId)}};
  std::set<std::string> issues;
  for (const Json& row : tx.getAllAsync(
           "SELECT evidence.code FROM pos_sale_evidence AS evidence JOIN pos_sales AS sale ON "
           "sale.id = evidence.sale_id WHERE sale.session_id = ? UNION SELECT evidence.code FROM "
           "pos_return_evidence AS evidence JOIN pos_returns AS ret ON ret.sale_id = "
           "evidence.sale_id WHERE ret.session_id = ?",
           {sessionId, sessionId}))
    issues.insert(rows::text(row, "code"));
  evidence["review_issues"] = Json(std::vector<std::string>(issues.begin(), issues.end()));
  return evidence;
}

std::map<std::string, int64_t> sumsByAccount(TransactionContext& tx, const std::string& sql,
                                             int64_t sessionId) {
  std::map<std::string, int64_t> sums;
  for (const Json& row : tx.getAllAsync(sql, {sessionId}))
    sums[rows::text(row, "sync_id")] = rows::integer(row, "total");
  return sums;
}

int64_t valueOr0(const std::map<std::string, int64_t>& sums, const std::string& key) {
  const auto found = sums.find(key);
  return found == sums.end() ? 0 : found->second;
}

// The closure's statement: declared (cash accounts) against expected.
Json closingStatement(const Json& expected, const std::map<std::string, int64_t>& declared) {
  Json statement = Json::array();
  for (const Json& line : expected) {
    const std::string account = line["money_account_sync_id"].get<std::string>();
    const int64_t expectedUnits = line["expected_minor"].get<int64_t>();
    const auto found = declared.find(account);
    const bool isCash = line["account_kind"] == "cash";
    statement.push_back(
        {{"currency", line["currency"]},
         {"money_account_sync_id", account},
         {"money_account_name", line["money_account_name"]},
         {"account_kind", line["account_kind"]},
         {"declared_minor", isCash && found != declared.end() ? Json(found->second) : Json()},
         {"expected_minor", expectedUnits},
         {"difference_minor", isCash && found != declared.end()
                                  ? Json(sumMinorUnits({found->second, -expectedUnits}))
                                  : Json()}});
  }
  return statement;
}

std::map<std::string, int64_t> declaredOf(const Json& statement) {
  std::map<std::string, int64_t> declared;
  for (const Json& line : statement) {
    if (line.contains("declared_minor") && line["declared_minor"].is_number_integer())
      declared[line["money_account_sync_id"].get<std::string>()] =
          line["declared_minor"].get<int64_t>();
  }
  return declared;
}

// Carts with lines, unfinished checkouts and unfinished returns of the session block its close. A
// failed attempt whose cart has moved on to a later revision (a cancelled checkout, a revised
// cart) is resolved: it no longer blocks, or a cancelled sale would keep the drawer open forever.
// Nor does a cart restored from a backup, whatever its lines or attempts: it is read-only, none
// of its attempts can ever complete here, and its content lives on as a copy in a later session;
// waiting for it would keep a restored shop from ever opening its till again.
bool hasPendingWork(TransactionContext& tx, int64_t sessionId, std::string_view installId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM pos_cart_workspaces AS workspace JOIN pos_carts AS cart ON "
          "cart.cart_id = workspace.cart_id WHERE workspace.session_id = ? AND cart.fenced = 0 AND "
          "json_array_length(cart.content_json, '$.lines') > 0 AND NOT EXISTS (SELECT 1 FROM "
          "pos_checkout_intents AS intent JOIN pos_checkout_completions AS done ON "
          "done.checkout_key = intent.checkout_key WHERE intent.cart_id = cart.cart_id AND "
          "intent.cart_revision = cart.revision) "
          "UNION ALL SELECT 1 FROM pos_checkout_intents AS intent JOIN pos_cart_workspaces AS "
          "workspace ON workspace.cart_id = intent.cart_id JOIN pos_carts AS cart ON cart.cart_id "
          "= intent.cart_id WHERE workspace.session_id = ? AND NOT EXISTS (SELECT 1 FROM "
          "pos_checkout_completions AS done WHERE done.checkout_key = intent.checkout_key) AND "
          "cart.fenced = 0 AND NOT (intent.status = 'failed' AND cart.revision > "
          "intent.cart_revision) "
          "UNION ALL SELECT 1 FROM pos_return_intents AS intent JOIN pos_return_drafts AS draft "
          "ON draft.draft_id = intent.draft_id WHERE draft.session_id = ? AND intent.status = "
          "'prepared' AND NOT EXISTS (SELECT 1 FROM pos_return_completions AS done WHERE "
          "done.operation_key = intent.operation_key) AND NOT (draft.fenced = 1 AND "
          "draft.installation_id = ?) LIMIT 1",
          {sessionId, sessionId, sessionId, std::string(installId)})
      .has_value();
}

Json reconcileClosure(TransactionContext& tx, int64_t sessionId, const Json& session,
                      const Json& closure) {
  const int64_t closureId = rows::integer(closure, "id");
  const Json recorded = posJsonColumn(closure, "closing_cash");
  const Json expected = expectedPosCash(tx, sessionId, posJsonColumn(session, "opening_cash"));
  const Json cash = closingStatement(expected, declaredOf(recorded));
  const std::string evidence = canonicalJson(sessionEvidence(tx, sessionId));
  const std::string cashText = canonicalJson(cash);
  auto existing = tx.getFirstAsync(
      "SELECT id FROM pos_reconciliations WHERE closure_id = ? AND evidence_json = ?",
      {closureId, evidence});
  int64_t reconciliationId = 0;
  if (existing) {
    reconciliationId = rows::integer(*existing, "id");
  } else {
    const auto latest = tx.getFirstAsync(
        "SELECT id FROM pos_reconciliations WHERE closure_id = ? ORDER BY id DESC LIMIT 1",
        {closureId});
    reconciliationId =
        tx.runAsync(
              "INSERT INTO pos_reconciliations (closure_id, previous_id, evidence_json, "
              "cash_json) VALUES (?, ?, ?, ?)",
              {closureId, latest ? Json(rows::integer(*latest, "id")) : Json(), evidence, cashText})
            .lastInsertRowId;
  }
  const auto stored = tx.getFirstAsync(
      "SELECT evidence_json, cash_json FROM pos_reconciliations WHERE id = ?", {reconciliationId});
  const Json storedCash = Json::parse(rows::text(*stored, "cash_json"));
  return {{"closureId", closureId},
          {"reconciliationId", reconciliationId},
          {"evidence", Json::parse(rows::text(*stored, "evidence_json"))},
          {"cash", storedCash},
          {"cashRevision", canonicalJson(storedCash) != canonicalJson(recorded)}};
}

PosBindingState requireOpenableBinding(TransactionContext& tx, int64_t registerId,
                                       const PosContext& context) {
  const PosBindingState binding = readPosBindingState(tx, registerId, context.installId);
  if (binding.state == "conflict")
    throw PosOperationError("binding_conflict");
  if (!binding.authorises(context.installId))
    throw PosOperationError("register_not_bound");
  return binding;
}

}  // namespace

Json openPosSessionInTransaction(TransactionContext& tx, const PosSessionOpenInput& input,
                                 const PosContext& context, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-sessions", "open");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json reg = requirePosRegisterRow(sp, input.registerId);
    if (rows::optionalText(reg, "archived_at"))
      throw PosOperationError("register_retired");
    const PosBindingState binding = requireOpenableBinding(sp, input.registerId, context);
    if (openPosSessionOfRegister(sp, input.registerId) ||
        openSessionOfInstallation(sp, context.installId))
      throw PosOperationError("session_open");
    const std::vector<PaymentAccount> accounts = registerAccounts(sp, input.registerId);
    checkRegisterCanOpen(sp, reg, accounts);
    if (context.businessWorkspace && (!context.userId || context.userId->empty()))
      throw PosOperationError("cashier_identity_missing");
    const Json openingCash = openingCashJson(accounts, readCounts(input.openingCash, accounts));
    const std::optional<std::string> note = validNote(input.note);
    const std::string syncId = createSyncId("pos-session", *services.clock);
    const std::string now = nowIso(services);
    const Json snapshot = registerSnapshot(sp, reg);
    const Json payload = {{"schema_version", 1},
                          {"monetary_scale", 4},
                          {"sync_id", syncId},
                          {"register_sync_id", rows::text(reg, "sync_id")},
                          {"binding_sync_id", *binding.bindingSyncId},
                          {"location_sync_id", snapshot["location_sync_id"]},
                          {"opened_install_id", context.installId},
                          {"cashier_name", context.name},
                          {"cashier_user_id", rows::nullable(context.userId)},
                          {"policy_version", rows::nullable(context.policyVersion)},
                          {"opened_at", now},
                          {"register_snapshot", snapshot},
                          {"opening_cash", openingCash},
                          {"note", rows::nullable(note)}};
    const int64_t id =
        sp.runAsync(
              "INSERT INTO pos_sessions (sync_id, register_id, binding_id, location_id, "
              "opened_install_id, cashier_name, cashier_user_id, policy_version, opened_at, "
              "register_snapshot, opening_cash, note, source_payload) VALUES (?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?, ?)",
              {syncId, input.registerId, *binding.bindingId, rows::integer(reg, "location_id"),
               context.installId, context.name, rows::nullable(context.userId),
               rows::nullable(context.policyVersion), now, canonicalJson(snapshot),
               canonicalJson(openingCash), rows::nullable(note), canonicalJson(payload)})
            .lastInsertRowId;
    sp.runAsync(
        "INSERT INTO pos_local_workspace (install_id, register_id, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (install_id) DO UPDATE SET register_id = excluded.register_id, updated_at = "
        "excluded.updated_at",
        {context.installId, input.registerId, now});
    recordPosMutation(sp, services, "pos-sessions", "open", syncId);
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_session", syncId);
    return sessionJson(sp, requireSessionRow(sp, id));
  });
}

namespace {

// Counted against the accounts the session opened with, not today's configuration.
std::vector<PaymentAccount> openedAccounts(const Json& session) {
  std::vector<PaymentAccount> opened;
  for (const Json& line : posJsonColumn(session, "opening_cash")) {
    PaymentAccount account;
    account.syncId = line.value("money_account_sync_id", "");
    account.name = line.value("money_account_name", "");
    account.kind = line.value("account_kind", "");
    account.currency = line.value("currency", "");
    opened.push_back(account);
  }
  return opened;
}

}  // namespace

Json previewPosSessionCloseInTransaction(TransactionContext& tx, int64_t sessionId,
                                         const std::vector<PosCashCount>& closingCash) {
  const Json session = requireSessionRow(tx, sessionId);
  const std::map<std::string, int64_t> declared = readCounts(closingCash, openedAccounts(session));
  return closingStatement(expectedPosCash(tx, sessionId, posJsonColumn(session, "opening_cash")),
                          declared);
}

Json closePosSessionInTransaction(TransactionContext& tx, const PosSessionCloseInput& input,
                                  const PosContext& context, const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-sessions", "close");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json session = requireSessionRow(sp, input.sessionId);
    if (!matchesPosCashier(context, rows::text(session, "opened_install_id"),
                           rows::optionalText(session, "cashier_user_id")))
      throw PosOperationError("session_owned_elsewhere");
    const std::map<std::string, int64_t> declared =
        readCounts(input.closingCash, openedAccounts(session));
    const std::optional<std::string> note = validNote(input.note);
    if (const auto closure = closureOf(sp, input.sessionId)) {
      if (declaredOf(posJsonColumn(*closure, "closing_cash")) == declared &&
          rows::optionalText(*closure, "note") == note)
        return sessionJson(sp, session);
      throw PosOperationError("session_already_closed");
    }
    if (hasPendingWork(sp, input.sessionId, context.installId))
      throw PosOperationError("checkout_pending_close");
    const Json expected =
        expectedPosCash(sp, input.sessionId, posJsonColumn(session, "opening_cash"));
    const Json closingCash = closingStatement(expected, declared);
    const Json evidence = sessionEvidence(sp, input.sessionId);
    const std::string syncId = createSyncId("pos-session-close", *services.clock);
    const std::string now = nowIso(services);
    Json payload = {{"schema_version", 1},
                    {"monetary_scale", 4},
                    {"sync_id", syncId},
                    {"session_sync_id", rows::text(session, "sync_id")},
                    {"closed_install_id", context.installId},
                    {"closed_at", now},
                    {"closing_cash", closingCash},
                    {"note", rows::nullable(note)},
                    {"sale_sync_ids", evidence["sale_sync_ids"]},
                    {"return_sync_ids", evidence["return_sync_ids"]},
                    {"exchange_sync_ids", evidence["exchange_sync_ids"]}};
    if (!evidence["credit_note_sync_ids"].empty())
      payload["credit_note_sync_ids"] = evidence["credit_note_sync_ids"];
    sp.runAsync(
        "INSERT INTO pos_session_closures (sync_id, session_id, closed_install_id, closed_at, "
        "closing_cash, note, source_payload) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {syncId, input.sessionId, context.installId, now, canonicalJson(closingCash),
         rows::nullable(note), canonicalJson(payload)});
    recordPosMutation(sp, services, "pos-sessions", "close", syncId);
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_session_closure", syncId);
    reconcilePosSession(sp, input.sessionId);
    return sessionJson(sp, session);
  });
}

std::optional<Json> findPosSessionInTransaction(TransactionContext& tx, int64_t sessionId) {
  const auto row = tx.getFirstAsync(std::string(kSessionSelect) + " WHERE id = ?", {sessionId});
  if (!row)
    return std::nullopt;
  return sessionJson(tx, *row);
}

std::optional<Json> getActivePosSessionInTransaction(TransactionContext& tx,
                                                     const PosContext& context) {
  const auto id = openSessionOfInstallation(tx, context.installId);
  if (!id)
    return std::nullopt;
  return findPosSessionInTransaction(tx, *id);
}

Json getPosSessionPageInTransaction(TransactionContext& tx, std::optional<int64_t> registerId,
                                    std::optional<int> limit, int offset) {
  const int size = std::clamp(limit.value_or(50), 1, 100);
  const int from = std::max(offset, 0);
  const auto found = tx.getAllAsync(
      std::string(kSessionSelect) + (registerId ? " WHERE register_id = ?" : " WHERE ? IS NULL") +
          " ORDER BY opened_at DESC, id DESC LIMIT ? OFFSET ?",
      {rows::nullable(registerId), static_cast<int64_t>(size) + 1, static_cast<int64_t>(from)});
  Json items = Json::array();
  for (size_t index = 0; index < found.size() && index < static_cast<size_t>(size); ++index)
    items.push_back(sessionJson(tx, found[index]));
  return {{"items", items},
          {"nextOffset", found.size() > static_cast<size_t>(size) ? Json(from + size) : Json()}};
}

std::vector<std::string> posSessionConflicts(SqlExecutor& tx, int64_t sessionId) {
  std::vector<std::string> cases;
  const auto row = tx.getFirstAsync(
      "SELECT EXISTS (SELECT 1 FROM pos_register_bindings AS other JOIN pos_register_bindings AS "
      "own ON own.id = session.binding_id WHERE other.register_id = own.register_id AND "
      "other.epoch = own.epoch AND other.id <> own.id) AS forked, "
      "EXISTS (SELECT 1 FROM pos_sessions AS other WHERE other.id <> session.id AND "
      "(other.register_id = session.register_id OR other.opened_install_id = "
      "session.opened_install_id) AND other.opened_at < coalesce((SELECT MIN(closed_at) FROM "
      "pos_session_closures WHERE session_id = session.id), '9999') AND session.opened_at < "
      "coalesce((SELECT MIN(closed_at) FROM pos_session_closures WHERE session_id = other.id), "
      "'9999')) AS overlapping, "
      "(SELECT COUNT(*) FROM pos_session_closures WHERE session_id = session.id) AS closures "
      "FROM pos_sessions AS session WHERE session.id = ?",
      {sessionId});
  if (!row)
    return cases;
  if (rows::flag(*row, "forked"))
    cases.push_back("ownership_conflict");
  if (rows::flag(*row, "overlapping"))
    cases.push_back("session_overlap");
  if (rows::integer(*row, "closures") > 1)
    cases.push_back("cash_revision");
  return cases;
}

Json requirePosSellingSession(TransactionContext& tx, const PosContext& context) {
  const auto id = openSessionOfInstallation(tx, context.installId);
  if (!id || !posSessionConflicts(tx, *id).empty())
    throw PosOperationError("checkout_session_unavailable");
  const Json session = requireSessionRow(tx, *id);
  const PosBindingState binding =
      readPosBindingState(tx, rows::integer(session, "register_id"), context.installId);
  if (!binding.authorises(context.installId) ||
      binding.bindingId != rows::integer(session, "binding_id"))
    throw PosOperationError("checkout_binding_unavailable");
  if (!matchesPosCashier(context, rows::text(session, "opened_install_id"),
                         rows::optionalText(session, "cashier_user_id")))
    throw PosOperationError("checkout_session_unavailable");
  return sessionJson(tx, session);
}

Json expectedPosCash(TransactionContext& tx, int64_t sessionId, const Json& openingCash) {
  const auto sales = sumsByAccount(
      tx,
      "SELECT account.sync_id, SUM(paid.retained_minor) AS total FROM pos_sale_payments AS paid "
      "JOIN pos_sales AS sale ON sale.id = paid.sale_id JOIN money_accounts AS account ON "
      "account.id = paid.money_account_id WHERE sale.session_id = ? AND sale.source_payload IS "
      "NOT NULL GROUP BY account.sync_id",
      sessionId);
  const auto returns = sumsByAccount(
      tx,
      "SELECT account.sync_id, SUM(paid.refunded_minor) AS total FROM pos_return_payments AS "
      "paid JOIN pos_returns AS ret ON ret.id = paid.return_id JOIN money_accounts AS account ON "
      "account.id = paid.money_account_id WHERE ret.session_id = ? AND ret.source_payload IS NOT "
      "NULL GROUP BY account.sync_id",
      sessionId);
  const auto refunds = sumsByAccount(
      tx,
      "SELECT account.sync_id, SUM(payment.amount_minor) AS total FROM "
      "pos_credit_note_drawer_payments AS drawer JOIN payments AS payment ON payment.id = "
      "drawer.payment_id JOIN money_accounts AS account ON account.id = payment.money_account_id "
      "WHERE drawer.session_id = ? AND payment.status = 'posted' AND payment.archived_at IS NULL "
      "GROUP BY account.sync_id",
      sessionId);
  const auto exchanges = sumsByAccount(
      tx,
      "SELECT account.sync_id, SUM(exchange.cash_minor) AS total FROM pos_exchanges AS exchange "
      "JOIN money_accounts AS account ON account.id = exchange.money_account_id WHERE "
      "exchange.session_id = ? AND exchange.status = 'posted' GROUP BY account.sync_id",
      sessionId);
  Json expected = Json::array();
  for (const Json& line : openingCash) {
    const std::string account = line.value("money_account_sync_id", "");
    const int64_t opening = line.value("amount_minor", int64_t{0});
    expected.push_back(
        {{"currency", line.value("currency", "")},
         {"money_account_sync_id", account},
         {"money_account_name", line.value("money_account_name", "")},
         {"account_kind", line.value("account_kind", "")},
         {"opening_minor", opening},
         {"expected_minor",
          sumMinorUnits({opening, valueOr0(sales, account), -valueOr0(returns, account),
                         -valueOr0(refunds, account), valueOr0(exchanges, account)})}});
  }
  return expected;
}

Json reconcilePosSession(TransactionContext& tx, int64_t sessionId) {
  const Json session = requireSessionRow(tx, sessionId);
  Json result = Json::array();
  int64_t after = 0;
  while (true) {
    const auto closures = tx.getAllAsync(
        "SELECT id, closing_cash FROM pos_session_closures WHERE session_id = ? AND id > ? ORDER "
        "BY id LIMIT ?",
        {sessionId, after, static_cast<int64_t>(kPosReconciliationBatchSize)});
    for (const Json& closure : closures) {
      result.push_back(reconcileClosure(tx, sessionId, session, closure));
      after = rows::integer(closure, "id");
    }
    if (closures.size() < static_cast<size_t>(kPosReconciliationBatchSize))
      break;
  }
  return result;
}

Json reconcilePosSessions(TransactionContext& tx, const std::vector<int64_t>& sessionIds) {
  Json result = Json::array();
  for (size_t start = 0; start < sessionIds.size(); start += kPosReconciliationBatchSize) {
    const size_t end = std::min(sessionIds.size(), start + kPosReconciliationBatchSize);
    for (size_t index = start; index < end; ++index) {
      for (Json& entry : reconcilePosSession(tx, sessionIds[index])) {
        entry["sessionId"] = sessionIds[index];
        result.push_back(std::move(entry));
      }
    }
  }
  return result;
}

}  // namespace kestrova::app
