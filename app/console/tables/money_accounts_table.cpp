// money-accounts.*: the cash, bank and wallet accounts (list, get) and creating or renaming them
// through the payments module's rules (the ledger of each follows through the database).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/currency.h"
#include "app/domain/payments/money_accounts.h"
#include "app/platform/app_error.h"

namespace kestrova::app {
namespace {

// Serves cash, bank and other money accounts to the console. Reads query the money_accounts table
// directly, and writes go through createMoneyAccount and renameMoneyAccount. In each operation a
// reader first turns the arguments into a typed value, and a handler then uses that value with the
// transaction. Both writes finish by calling getAccount in the same transaction, so they answer
// with the stored row in the shape that get returns, built by accountJson.
constexpr const char* kKey = "money-accounts";
const std::vector<std::string> kKinds = {"cash", "bank", "wallet", "other"};
// The list and get queries both select exactly these columns, and accountJson looks each one up
// with at(), which throws when a key is absent. A column dropped here must be dropped there too.
constexpr const char* kColumns =
    "id, sync_id, name, names, kind, currency, is_default, account_number, archived_at, "
    "created_at, updated_at";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("name", FieldKind::Text)),
      field("names", FieldKind::LocalizedNames),
      required(choice("kind", kKinds)),
      required(field("currency", FieldKind::Currency)),
      withDefault(field("isDefault", FieldKind::Boolean), false),
      readOnly(field("accountNumber", FieldKind::Text)),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
  };
  resource.listColumns = {"name", "kind", "currency", "accountNumber"};
  resource.filters = {"kind", "currency", "includeArchived"};
  return resource;
}

// Turns a database row into the console's shape, renaming snake_case columns to camelCase keys.
// Columns that are NULL, such as archived_at on an active account, stay null in the answer.
Json accountJson(const Json& row) {
  Json names = Json::object();
  // The names column holds JSON as text. NULL skips the parse and leaves an empty object. Passing
  // false as the last argument makes malformed text give a discarded value instead of an
  // exception, and that value is replaced by an empty object below, so one bad row cannot fail a
  // whole list.
  if (row.at("names").is_string())
    names = Json::parse(row.at("names").get<std::string>(), nullptr, false);
  return {{"id", row.at("id")},
          {"syncId", row.at("sync_id")},
          {"name", row.at("name")},
          {"names", names.is_discarded() ? Json::object() : names},
          {"kind", row.at("kind")},
          {"currency", row.at("currency")},
          {"isDefault", row.at("is_default") == 1},
          {"accountNumber", row.at("account_number")},
          {"archivedAt", row.at("archived_at")},
          {"createdAt", row.at("created_at")},
          {"updatedAt", row.at("updated_at")}};
}

// An empty kind or currency means no restriction on that column. The fields are filled by position
// in readFilter, so their order matters.
struct ListFilter {
  std::optional<std::string> kind;
  std::optional<std::string> currency;
  bool includeArchived = false;
};

ListFilter readFilter(const Arguments& args) {
  ListFilter filter{args.optionalText("kind"), args.optionalText("currency"),
                    args.boolean("includeArchived", false)};
  // The query compares currency by plain equality, so the filter is normalised first; an absent
  // filter is left empty and not normalised.
  if (filter.currency)
    filter.currency = normalizeMoneyCurrency(*filter.currency);
  return filter;
}

Json listAccounts(const OperationCall& call, const ListFilter& filter) {
  TransactionContext& sql = call.transaction;
  // An absent filter is bound as SQL NULL, which makes its "? IS NULL" test true and switches the
  // condition off. The placeholders are positional, so each value is bound twice. With kind "cash"
  // and nothing else the parameters are cash, cash, NULL, NULL, false, which keeps unarchived cash
  // accounts in every currency.
  const Json kind = filter.kind ? Json(*filter.kind) : Json();
  const Json currency = filter.currency ? Json(*filter.currency) : Json();
  Json accounts = Json::array();
  for (const Json& row : sql.getAllAsync(
           std::string("SELECT ") + kColumns +
               " FROM money_accounts WHERE (? IS NULL OR kind = ?) AND (? IS NULL OR "
               "currency = ?) AND (? OR archived_at IS NULL) ORDER BY currency, kind, id",
           SqlParams{kind, kind, currency, currency, filter.includeArchived}))
    accounts.push_back(accountJson(row));
  return accounts;
}

// Throws when no row has the id, and finds archived accounts as well, since the query does not
// test archived_at.
Json getAccount(const OperationCall& call, const int64_t& id) {
  TransactionContext& sql = call.transaction;
  const std::optional<Json> row = sql.getFirstAsync(
      std::string("SELECT ") + kColumns + " FROM money_accounts WHERE id = ?", SqlParams{id});
  if (!row)
    throw AppError("Money account not found");
  return accountJson(*row);
}

// What an update can carry. Kind and currency are not part of it, so this operation has no way to
// change them after creation.
struct Rename {
  int64_t id = 0;
  std::string name;
  Json names;
  bool isDefault = false;
};

MoneyAccountInput readCreate(const Arguments& args) {
  MoneyAccountInput input;
  input.name = args.text("name");
  input.names = args.has("names") ? args.value("names") : Json::object();
  input.kind = args.text("kind");
  input.currency = args.text("currency");
  input.isDefault = args.boolean("isDefault", false);
  return input;
}

Rename readRename(const Arguments& args) {
  // The values follow the field order of Rename. Omitted names become an empty object and an
  // omitted isDefault becomes false, the same as if the caller had sent those values.
  return {args.integer("id"), args.text("name"),
          args.has("names") ? args.value("names") : Json::object(),
          args.boolean("isDefault", false)};
}

}  // namespace

ModuleTable moneyAccountsTable() {
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      operation<ListFilter>("money-accounts.list", manifestPermission(kKey, "list"),
                            OperationKind::Read,
                            {choice("kind", kKinds), field("currency", FieldKind::Currency),
                             field("includeArchived", FieldKind::Boolean)},
                            readFilter, listAccounts),
      operation<int64_t>(
          "money-accounts.get", manifestPermission(kKey, "view"), OperationKind::Read,
          {required(reference("id", kKey))},
          [](const Arguments& args) { return args.integer("id"); }, getAccount),
      operation<MoneyAccountInput>(
          "money-accounts.create", manifestPermission(kKey, "create"), OperationKind::Write,
          {required(field("name", FieldKind::Text)), field("names", FieldKind::LocalizedNames),
           required(choice("kind", kKinds)), required(field("currency", FieldKind::Currency)),
           field("isDefault", FieldKind::Boolean)},
          readCreate,
          [](const OperationCall& call, const MoneyAccountInput& input) {
            // Only the id of the returned account is used; the row is read back so that columns
            // such as account_number and created_at appear as the database holds them.
            const MoneyAccount account = createMoneyAccount(call.transaction, input, call.services);
            return getAccount(call, account.id);
          }),
      operation<Rename>(
          "money-accounts.update", manifestPermission(kKey, "update"), OperationKind::Write,
          {required(reference("id", kKey)), required(field("name", FieldKind::Text)),
           field("names", FieldKind::LocalizedNames), field("isDefault", FieldKind::Boolean)},
          readRename,
          [](const OperationCall& call, const Rename& rename) {
            renameMoneyAccount(call.transaction, rename.id, rename.name, rename.names,
                               rename.isDefault, call.services);
            return getAccount(call, rename.id);
          }),
  };
  return table;
}

}  // namespace kestrova::app
