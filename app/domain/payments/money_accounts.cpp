#include "app/domain/payments/money_accounts.h"

#include "app/domain/money/currency.h"
#include "app/domain/payments/payment_texts.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kMoneyAccountResource = "treasury.money_accounts";
constexpr const char* kMoneyAccountColumns =
    "id, sync_id, name, names, kind, currency, is_default, account_number, archived_at";

bool validKind(const std::string& kind) {
  return kind == "cash" || kind == "bank" || kind == "wallet" || kind == "other";
}

MoneyAccount accountFromRow(const Json& row) {
  MoneyAccount account;
  account.id = integerMember(row, "id");
  account.syncId = textMember(row, "sync_id");
  account.name = textMember(row, "name");
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so a damaged names column reads as an empty object and the account still loads.
  const Json names = Json::parse(textMember(row, "names"), nullptr, false);
  account.names = names.is_object() ? names : Json::object();
  account.kind = textMember(row, "kind");
  account.currency = textMember(row, "currency");
  account.isDefault = integerMember(row, "is_default") == 1;
  account.accountNumber = optionalTextMember(row, "account_number");
  account.archivedAt = optionalTextMember(row, "archived_at");
  return account;
}

// The row with this id must already exist, because the subquery takes the currency and kind from
// it. With USD bank accounts 3 and 7 both flagged, a call for 7 clears 3 and leaves a flagged USD
// cash account alone. Archived accounts are cleared too.
void clearOtherDefaults(TransactionContext& tx, int64_t id) {
  tx.runAsync(
      "UPDATE money_accounts SET is_default = 0 WHERE id != ?1 AND is_default = 1 "
      "AND (currency, kind) = (SELECT currency, kind FROM money_accounts WHERE id = ?1)",
      {id});
}

MoneyAccount insertAccount(TransactionContext& tx, const MoneyAccountInput& input,
                           const DomainServices& services) {
  const std::string currency = normalizeMoneyCurrency(input.currency);
  // size() counts bytes, so a name in Arabic script, at two bytes a letter in UTF-8, reaches the
  // limit at about 100 letters.
  if (!isSupportedCurrency(currency) || !validKind(input.kind) || input.name.empty() ||
      input.name.size() > 200 || !input.names.is_object())
    throw PaymentError("moneyAccounts.invalid");
  // A names object that holds only "ar" is stored as given; "en" is filled in only when the object
  // is empty.
  Json names = input.names;
  if (names.empty())
    names["en"] = input.name;
  const std::string syncId = createSyncId("ma", *services.clock);
  const int64_t id =
      tx.runAsync(
            "INSERT INTO money_accounts (sync_id, name, names, kind, currency, "
            "is_default) VALUES (?, ?, ?, ?, ?, ?)",
            {syncId, input.name, names.dump(), input.kind, currency, input.isDefault ? 1 : 0})
          .lastInsertRowId;
  // This must follow the insert, since clearOtherDefaults looks the new row up by its id.
  if (input.isDefault)
    clearOtherDefaults(tx, id);
  services.audit->record(tx, {"money-accounts", "create", syncId, {{"currency", currency}}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "money-accounts", syncId);
  return requireMoneyAccount(tx, id);
}

}  // namespace

std::string moneyPostingRole(const std::string& kind) {
  if (kind == "bank")
    return "bank_account";
  if (kind == "wallet")
    return "wallet_account";
  return "cash_on_hand";
}

std::optional<MoneyAccount> findMoneyAccount(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kMoneyAccountColumns + " FROM money_accounts WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  return accountFromRow(*row);
}

MoneyAccount requireMoneyAccount(TransactionContext& tx, int64_t id) {
  std::optional<MoneyAccount> account = findMoneyAccount(tx, id);
  if (!account)
    throw PaymentError("moneyAccounts.notFound");
  return std::move(*account);
}

MoneyAccount createMoneyAccount(TransactionContext& tx, const MoneyAccountInput& input,
                                const DomainServices& services) {
  requirePermission(services, kMoneyAccountResource, "create");
  MoneyAccount account;
  tx.withSavepoint([&](TransactionContext& tx) { account = insertAccount(tx, input, services); });
  return account;
}

MoneyAccount renameMoneyAccount(TransactionContext& tx, int64_t id, const std::string& name,
                                const Json& names, bool isDefault, const DomainServices& services) {
  requirePermission(services, kMoneyAccountResource, "update");
  if (name.empty() || name.size() > 200 || !names.is_object())
    throw PaymentError("moneyAccounts.invalid");
  MoneyAccount account;
  tx.withSavepoint([&](TransactionContext& tx) {
    // Reading first makes an unknown id throw moneyAccounts.notFound, where an UPDATE matching no
    // row would pass silently. It also supplies the sync id for the audit and sync calls.
    const MoneyAccount existing = requireMoneyAccount(tx, id);
    tx.runAsync(
        "UPDATE money_accounts SET name = ?, names = ?, is_default = ?, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        {name, names.empty() ? Json{{"en", name}}.dump() : names.dump(), isDefault ? 1 : 0, id});
    if (isDefault)
      clearOtherDefaults(tx, id);
    services.audit->record(tx, {"money-accounts", "update", existing.syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, "money-accounts", existing.syncId);
    account = requireMoneyAccount(tx, id);
  });
  return account;
}

// The language the workspace's names were seeded in: the seeded main location bears its name in
// that language (English when there is none to tell).
std::string seededLanguage(TransactionContext& tx) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT name = json_extract(names, '$.ar') AS arabic FROM locations "
      "WHERE sync_id = 'seed-location-main' AND json_valid(names)");
  return row && row->at("arabic").is_number_integer() && row->at("arabic").get<int64_t>() == 1
             ? "ar"
             : "en";
}

MoneyAccount defaultMoneyAccount(TransactionContext& tx, const std::string& currency,
                                 const std::string& kind, const DomainServices& services) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kMoneyAccountColumns +
          " FROM money_accounts WHERE currency = ? AND kind = ? AND archived_at IS NULL "
          "ORDER BY is_default DESC, id LIMIT 1",
      {currency, kind});
  if (row)
    return accountFromRow(*row);
  const std::string key = "moneyAccounts.defaultName." + (validKind(kind) ? kind : "cash");
  MoneyAccountInput input;
  // Named in the business's language, like the accounts seeded with it; both names are kept.
  input.names = {{"ar", paymentText(key, "ar") + currency},
                 {"en", paymentText(key, "en") + currency}};
  input.name = input.names[seededLanguage(tx)].get<std::string>();
  input.kind = kind;
  input.currency = currency;
  input.isDefault = true;
  MoneyAccount account;
  tx.withSavepoint([&](TransactionContext& tx) { account = insertAccount(tx, input, services); });
  return account;
}

}  // namespace kestrova::app
