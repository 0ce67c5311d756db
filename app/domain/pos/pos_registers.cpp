#include "app/domain/pos/pos_registers.h"

#include <algorithm>
#include <set>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_errors.h"
#include "app/platform/access/normalized_text.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr size_t kMaxNameLength = 120;
constexpr size_t kMaxReceiptTextLength = 1000;

constexpr const char* kRegisterSelect =
    "SELECT id, sync_id, name, location_id, price_list_id, default_currency, default_customer_id, "
    "receipt_header, receipt_footer, created_install_id, revision, created_at, updated_at, "
    "archived_at FROM pos_registers";

bool hasForbiddenControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
  });
}

size_t textLength(std::string_view text) {
  const auto length = utf16Length(text);
  if (!length)
    throw PosOperationError("invalid_configuration");
  return *length;
}

template <typename Id>
bool hasDuplicates(const std::vector<Id>& ids) {
  return std::set<Id>(ids.begin(), ids.end()).size() != ids.size();
}

std::set<int64_t> attachedIds(TransactionContext& tx, const char* table, const char* column,
                              std::optional<int64_t> registerId) {
  std::set<int64_t> ids;
  if (!registerId)
    return ids;
  for (const Json& row : tx.getAllAsync(
           std::string("SELECT ") + column + " AS id FROM " + table + " WHERE register_id = ?",
           {*registerId}))
    ids.insert(rows::integer(row, "id"));
  return ids;
}

// True when the row exists and is active, or is already attached to the register.
bool usable(TransactionContext& tx, const char* table, int64_t id, const std::set<int64_t>& kept) {
  const auto row =
      tx.getFirstAsync(std::string("SELECT archived_at FROM ") + table + " WHERE id = ?", {id});
  return row && (!rows::optionalText(*row, "archived_at") || kept.count(id) > 0);
}

bool activeRow(TransactionContext& tx, const char* table, int64_t id) {
  return usable(tx, table, id, {});
}

std::string validName(std::string_view given) {
  const std::string name = trimmedText(given);
  if (name.empty())
    throw PosOperationError("register_name_required");
  if (textLength(name) > kMaxNameLength || hasForbiddenControl(name))
    throw PosOperationError("invalid_configuration");
  return name;
}

void checkPriceLists(TransactionContext& tx, const PosRegisterInput& input,
                     std::optional<int64_t> registerId) {
  std::set<int64_t> keptDefault;
  if (registerId) {
    const auto stored =
        tx.getFirstAsync("SELECT price_list_id FROM pos_registers WHERE id = ?", {*registerId});
    if (stored && rows::optionalInteger(*stored, "price_list_id"))
      keptDefault.insert(*rows::optionalInteger(*stored, "price_list_id"));
  }
  if (input.priceListId && !usable(tx, "price_lists", *input.priceListId, keptDefault))
    throw PosOperationError("invalid_price_list");
  if (input.additionalPriceListIds.empty())
    return;
  const std::set<int64_t> kept =
      attachedIds(tx, "pos_register_additional_price_lists", "price_list_id", registerId);
  if (!input.priceListId || hasDuplicates(input.additionalPriceListIds))
    throw PosOperationError("invalid_register_price_lists");
  for (int64_t id : input.additionalPriceListIds) {
    if (id == *input.priceListId || !usable(tx, "price_lists", id, kept))
      throw PosOperationError("invalid_register_price_lists");
  }
}

void checkCashAccounts(TransactionContext& tx, const PosRegisterInput& input) {
  if (input.cashAccountIds.empty())
    throw PosOperationError("cash_accounts_required");
  if (input.cashAccountIds.size() > static_cast<size_t>(kMaxPosCashAccounts))
    throw PosOperationError("too_many_cash_accounts");
  if (hasDuplicates(input.cashAccountIds))
    throw PosOperationError("invalid_cash_accounts");
  for (int64_t id : input.cashAccountIds) {
    const auto account =
        tx.getFirstAsync("SELECT currency, archived_at FROM money_accounts WHERE id = ?", {id});
    if (!account || rows::optionalText(*account, "archived_at"))
      throw PosOperationError("invalid_cash_accounts");
    if (!isSupportedCurrency(rows::text(*account, "currency")))
      throw PosOperationError("invalid_currency");
  }
}

std::string validSaleCurrency(TransactionContext& tx, std::string_view given) {
  const std::string trimmed = trimmedText(given);
  std::string code;
  std::transform(trimmed.begin(), trimmed.end(), std::back_inserter(code),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!isSupportedCurrency(code))
    throw PosOperationError("invalid_default_currency");
  const CurrencySettings settings = getCurrencySettings(tx);
  if (std::find(settings.enabledCurrencies.begin(), settings.enabledCurrencies.end(), code) ==
      settings.enabledCurrencies.end())
    throw PosOperationError("invalid_default_currency");
  return code;
}

void checkCategories(TransactionContext& tx, const PosRegisterInput& input,
                     std::optional<int64_t> registerId) {
  if (hasDuplicates(input.disallowedCategoryIds))
    throw PosOperationError("invalid_disallowed_categories");
  const std::set<int64_t> kept =
      attachedIds(tx, "pos_register_disallowed_categories", "category_id", registerId);
  for (int64_t id : input.disallowedCategoryIds) {
    if (!usable(tx, "categories", id, kept))
      throw PosOperationError("invalid_disallowed_categories");
  }
}

void checkDefaultCustomer(TransactionContext& tx, std::optional<int64_t> customerId) {
  if (!customerId)
    return;
  const auto row = tx.getFirstAsync(
      "SELECT 1 AS found FROM parties WHERE id = ? AND is_customer = 1 AND archived_at IS NULL",
      {*customerId});
  if (!row)
    throw PosOperationError("invalid_configuration");
}

std::vector<int64_t> storedIds(TransactionContext& tx, const char* table, const char* column,
                               int64_t registerId) {
  const std::set<int64_t> ids = attachedIds(tx, table, column, registerId);
  return {ids.begin(), ids.end()};
}

// The update rules that depend on the register's history.
void checkUpdateAllowed(TransactionContext& tx, const Json& stored, const PosRegisterInput& input) {
  const int64_t id = rows::integer(stored, "id");
  if (rows::optionalText(stored, "archived_at"))
    throw PosOperationError("register_retired");
  const bool locationChanges = rows::integer(stored, "location_id") != input.locationId;
  if (openPosSessionOfRegister(tx, id)) {
    std::vector<int64_t> accounts = input.cashAccountIds;
    std::sort(accounts.begin(), accounts.end());
    if (locationChanges || rows::text(stored, "default_currency") != input.defaultCurrency ||
        accounts != storedIds(tx, "pos_register_cash_accounts", "money_account_id", id))
      throw PosOperationError("session_open");
  }
  if (locationChanges) {
    const bool hasHistory =
        tx.getFirstAsync(
              "SELECT 1 AS found FROM pos_register_bindings WHERE register_id = ? "
              "UNION ALL SELECT 1 FROM pos_sessions WHERE register_id = ? LIMIT 1",
              {id, id})
            .has_value();
    if (hasHistory)
      throw PosOperationError("location_locked");
  }
}

void replaceLinks(TransactionContext& tx, int64_t registerId, const PosRegisterInput& input) {
  tx.runAsync("DELETE FROM pos_register_cash_accounts WHERE register_id = ?", {registerId});
  for (int64_t accountId : input.cashAccountIds)
    tx.runAsync(
        "INSERT INTO pos_register_cash_accounts (register_id, currency, money_account_id) "
        "SELECT ?, currency, id FROM money_accounts WHERE id = ?",
        {registerId, accountId});
  tx.runAsync("DELETE FROM pos_register_additional_price_lists WHERE register_id = ?",
              {registerId});
  for (int64_t listId : input.additionalPriceListIds)
    tx.runAsync(
        "INSERT INTO pos_register_additional_price_lists (register_id, price_list_id) "
        "VALUES (?, ?)",
        {registerId, listId});
  tx.runAsync("DELETE FROM pos_register_disallowed_categories WHERE register_id = ?", {registerId});
  for (int64_t categoryId : input.disallowedCategoryIds)
    tx.runAsync(
        "INSERT INTO pos_register_disallowed_categories (register_id, category_id) VALUES (?, ?)",
        {registerId, categoryId});
}

Json cashAccountsJson(TransactionContext& tx, int64_t registerId) {
  Json accounts = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT account.id, account.sync_id, account.name, account.kind, link.currency, "
           "account.archived_at FROM pos_register_cash_accounts AS link JOIN money_accounts AS "
           "account ON account.id = link.money_account_id WHERE link.register_id = ? ORDER BY "
           "account.sync_id",
           {registerId})) {
    accounts.push_back({{"moneyAccountId", rows::integer(row, "id")},
                        {"moneyAccountSyncId", rows::text(row, "sync_id")},
                        {"name", rows::text(row, "name")},
                        {"kind", rows::text(row, "kind")},
                        {"currency", rows::text(row, "currency")},
                        {"archived", rows::optionalText(row, "archived_at").has_value()}});
  }
  return accounts;
}

Json registerJson(TransactionContext& tx, const Json& row, const PosContext& context) {
  const int64_t id = rows::integer(row, "id");
  Json record = rows::camelRow(row);
  record["additionalPriceListIds"] =
      storedIds(tx, "pos_register_additional_price_lists", "price_list_id", id);
  record["disallowedCategoryIds"] =
      storedIds(tx, "pos_register_disallowed_categories", "category_id", id);
  record["cashAccounts"] = cashAccountsJson(tx, id);
  record["binding"] =
      posBindingJson(readPosBindingState(tx, id, context.installId), context.installId);
  record["openSessionId"] = rows::nullable(openPosSessionOfRegister(tx, id));
  return record;
}

}  // namespace

PosRegisterInput validateRegisterInput(TransactionContext& tx, const PosRegisterInput& input,
                                       std::optional<int64_t> registerId) {
  PosRegisterInput checked = input;
  checked.name = validName(input.name);
  if (textLength(input.receiptHeader) > kMaxReceiptTextLength ||
      textLength(input.receiptFooter) > kMaxReceiptTextLength)
    throw PosOperationError("invalid_configuration");
  if (!activeRow(tx, "locations", input.locationId))
    throw PosOperationError("invalid_location");
  checkPriceLists(tx, input, registerId);
  checkCashAccounts(tx, input);
  checked.defaultCurrency = validSaleCurrency(tx, input.defaultCurrency);
  checkCategories(tx, input, registerId);
  checkDefaultCustomer(tx, input.defaultCustomerId);
  return checked;
}

Json savePosRegisterInTransaction(TransactionContext& tx, std::optional<int64_t> id,
                                  const PosRegisterInput& input, const PosContext& context,
                                  const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-registers", id ? "update" : "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    if (id)
      stored = requirePosRegisterRow(sp, *id);
    if (stored && rows::optionalText(*stored, "archived_at"))
      throw PosOperationError("register_retired");
    const PosRegisterInput checked = validateRegisterInput(sp, input, id);
    const std::string now = nowIso(services);
    int64_t rowId = 0;
    std::string syncId;
    if (stored) {
      checkUpdateAllowed(sp, *stored, checked);
      rowId = *id;
      syncId = rows::text(*stored, "sync_id");
      sp.runAsync(
          "UPDATE pos_registers SET name = ?, location_id = ?, price_list_id = ?, "
          "default_currency = ?, default_customer_id = ?, receipt_header = ?, receipt_footer = ?, "
          "revision = revision + 1, updated_at = ? WHERE id = ?",
          {checked.name, checked.locationId, rows::nullable(checked.priceListId),
           checked.defaultCurrency, rows::nullable(checked.defaultCustomerId),
           checked.receiptHeader, checked.receiptFooter, now, rowId});
    } else {
      syncId = createSyncId("pos-register", *services.clock);
      rowId = sp.runAsync(
                    "INSERT INTO pos_registers (sync_id, name, location_id, price_list_id, "
                    "default_currency, default_customer_id, receipt_header, receipt_footer, "
                    "created_install_id, revision, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                    "?, ?, ?, ?, 1, ?, ?)",
                    {syncId, checked.name, checked.locationId, rows::nullable(checked.priceListId),
                     checked.defaultCurrency, rows::nullable(checked.defaultCustomerId),
                     checked.receiptHeader, checked.receiptFooter, context.installId, now, now})
                  .lastInsertRowId;
    }
    replaceLinks(sp, rowId, checked);
    recordPosMutation(sp, services, "pos-registers", stored ? "update" : "create", syncId);
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_register", syncId);
    return registerJson(sp, requirePosRegisterRow(sp, rowId), context);
  });
}

Json archivePosRegisterInTransaction(TransactionContext& tx, int64_t id, const PosContext& context,
                                     const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-registers", "delete");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json stored = requirePosRegisterRow(sp, id);
    if (rows::optionalText(stored, "archived_at"))
      throw PosOperationError("register_retired");
    if (openPosSessionOfRegister(sp, id))
      throw PosOperationError("session_open");
    const std::string now = nowIso(services);
    sp.runAsync(
        "UPDATE pos_registers SET archived_at = ?, updated_at = ?, revision = revision + 1 "
        "WHERE id = ?",
        {now, now, id});
    const std::string syncId = rows::text(stored, "sync_id");
    recordPosMutation(sp, services, "pos-registers", "delete", syncId);
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(sp, "pos_register", syncId);
    return registerJson(sp, requirePosRegisterRow(sp, id), context);
  });
}

std::optional<Json> findPosRegisterInTransaction(TransactionContext& tx, int64_t id,
                                                 const PosContext& context) {
  const auto row = tx.getFirstAsync(std::string(kRegisterSelect) + " WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  return registerJson(tx, *row, context);
}

Json getPosRegisterPageInTransaction(TransactionContext& tx, const PosContext& context,
                                     std::optional<int> limit, int offset, bool includeRetired) {
  const int size = std::clamp(limit.value_or(kDefaultPosRegisterPage), 1, kMaxPosRegisterPage);
  const int from = std::max(offset, 0);
  const auto found = tx.getAllAsync(std::string(kRegisterSelect) +
                                        (includeRetired ? "" : " WHERE archived_at IS NULL") +
                                        " ORDER BY name COLLATE NOCASE, id LIMIT ? OFFSET ?",
                                    {static_cast<int64_t>(size) + 1, static_cast<int64_t>(from)});
  Json items = Json::array();
  for (size_t index = 0; index < found.size() && index < static_cast<size_t>(size); ++index)
    items.push_back(registerJson(tx, found[index], context));
  return {{"items", items},
          {"nextOffset", found.size() > static_cast<size_t>(size) ? Json(from + size) : Json()}};
}

Json getPosCashAccountOptionsInTransaction(TransactionContext& tx) {
  Json options = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, name, kind, currency FROM money_accounts WHERE archived_at IS "
           "NULL ORDER BY currency, name COLLATE NOCASE, id"))
    options.push_back({{"moneyAccountId", rows::integer(row, "id")},
                       {"moneyAccountSyncId", rows::text(row, "sync_id")},
                       {"name", rows::text(row, "name")},
                       {"kind", rows::text(row, "kind")},
                       {"currency", rows::text(row, "currency")}});
  return options;
}

Json getPosCashAccountSelectionsInTransaction(TransactionContext& tx, int64_t registerId) {
  requirePosRegisterRow(tx, registerId);
  return cashAccountsJson(tx, registerId);
}

Json requirePosRegisterRow(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync(std::string(kRegisterSelect) + " WHERE id = ?", {id});
  if (!row)
    throw PosOperationError("register_not_found");
  return *row;
}

std::optional<int64_t> openPosSessionOfRegister(TransactionContext& tx, int64_t registerId) {
  const auto row = tx.getFirstAsync(
      "SELECT session.id FROM pos_sessions AS session WHERE session.register_id = ? AND NOT "
      "EXISTS (SELECT 1 FROM pos_session_closures AS closure WHERE closure.session_id = "
      "session.id) ORDER BY session.opened_at DESC, session.id DESC LIMIT 1",
      {registerId});
  if (!row)
    return std::nullopt;
  return rows::integer(*row, "id");
}

}  // namespace kestrova::app
