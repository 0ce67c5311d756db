// chart-of-accounts.*: the accounts of the chart, read and changed through the chart's own rules.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/chart/chart_account_error.h"
#include "app/domain/chart/chart_accounts.h"
#include "app/domain/store/like_pattern.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "chart-of-accounts";
// Shared by the category field and the list's category filter, so both offer the same choices.
const std::vector<std::string> kCategories = {"asset", "liability", "equity", "revenue", "expense"};

// The list's orders; the SQL comes from this table only, never from the request.
struct SortOrder {
  const char* key;
  const char* orderBy;
};
// The first entry is the default order. "account_number IS NULL" is 0 for a numbered account and 1
// for the others, so accounts without a number come last, sorted among themselves by code: one
// numbered 1000 precedes an unnumbered one whatever their codes.
constexpr SortOrder kSortOrders[] = {
    {"accountNumber", "account_number IS NULL, account_number, code"},
    {"code", "code"},
};

// Feeds both the resource definition and the list's sort argument, so a new entry in kSortOrders
// becomes available in both without further edits.
std::vector<std::string> sortKeys() {
  std::vector<std::string> keys;
  for (const SortOrder& order : kSortOrders)
    keys.emplace_back(order.key);
  return keys;
}

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "accounting";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      readOnly(field("code", FieldKind::Text)),
      readOnly(choice("category", kCategories)),
      required(field("names", FieldKind::LocalizedNames)),
      reference("parentAccountId", kKey),
      field("accountNumber", FieldKind::Text),
      readOnly(field("isGroup", FieldKind::Boolean)),
      readOnly(choice("normalBalance", {"debit", "credit"})),
      internal(readOnly(field("systemRole", FieldKind::Text))),
      readOnly(reference("moneyAccountId", "money-accounts")),
  };
  resource.listColumns = {"accountNumber", "names", "category", "isGroup"};
  resource.filters = {"category", "search"};
  resource.sortKeys = sortKeys();
  resource.actions = {"move"};
  return resource;
}

// The one JSON shape of an account, shared by list, create, update and move, and nested under
// "account" by get.
Json accountJson(const ChartAccount& account) {
  // An absent value becomes JSON null and its key stays in the object. The test is for presence,
  // so a value that is present but zero or empty is still written as it is.
  const auto optional = [](const auto& value) { return value ? Json(*value) : Json(); };
  return {{"id", account.id},
          {"syncId", account.syncId},
          {"code", account.code},
          {"category", account.category},
          {"names", account.names},
          {"parentAccountId", optional(account.parentAccountId)},
          {"accountNumber", optional(account.accountNumber)},
          {"isGroup", account.isGroup},
          {"normalBalance", account.normalBalance},
          {"isContra", account.isContra},
          {"postingRole", optional(account.postingRole)},
          {"systemRole", optional(account.systemRole)},
          {"moneyAccountId", optional(account.moneyAccountId)}};
}

// The list's arguments after reading. orderBy already holds SQL text from kSortOrders, not the
// sort key the caller gave, because listAccounts appends it to the statement unescaped.
struct ListQuery {
  std::optional<std::string> category;
  std::optional<std::string> search;
  std::string orderBy;
};

ListQuery readListQuery(const Arguments& args) {
  ListQuery query{args.optionalText("category"), args.optionalText("search"),
                  kSortOrders[0].orderBy};
  const std::string sort = args.optionalText("sort").value_or(kSortOrders[0].key);
  // orderBy starts as the default, so a sort text matching no key leaves that order in place and
  // raises no error here. With "code" the second entry matches and orderBy becomes "code".
  for (const SortOrder& order : kSortOrders) {
    if (sort == order.key)
      query.orderBy = order.orderBy;
  }
  return query;
}

Json listAccounts(const OperationCall& call, const ListQuery& query) {
  TransactionContext& sql = call.transaction;
  // A missing filter is bound as null, which makes its "? IS NULL" test true and switches that
  // condition off. With neither filter the statement returns every account.
  const Json pattern = query.search ? Json(likeContainsPattern(*query.search)) : Json();
  const Json category = query.category ? Json(*query.category) : Json();
  // Parameters are bound by position: category twice, for its null test and its comparison, then
  // pattern four times, for its null test and the three LIKE columns. Adding a searched column
  // needs one more pattern in SqlParams. The doubled backslash reaches SQL as a single one, which
  // is the escape character the pattern has to use.
  const std::vector<Json> rows = sql.getAllAsync(
      "SELECT * FROM accounts WHERE (? IS NULL OR category = ?) AND (? IS NULL OR "
      "account_number LIKE ? ESCAPE '\\' OR names LIKE ? ESCAPE '\\' OR code LIKE ? ESCAPE '\\') "
      "ORDER BY " +
          query.orderBy,
      SqlParams{category, category, pattern, pattern, pattern, pattern});
  // Starting from an explicit array makes an empty result [] and not null.
  Json accounts = Json::array();
  for (const Json& row : rows)
    accounts.push_back(accountJson(chartAccountFromRow(row)));
  return accounts;
}

// Adds to the account the flags telling which actions it currently allows, so a caller can learn
// them before trying one.
Json viewJson(const ChartAccountView& view) {
  return {{"account", accountJson(view.account)},
          {"actions",
           {{"edit", view.actions.edit},
            {"move", view.actions.move},
            {"addChild", view.actions.addChild},
            {"delete", view.actions.remove}}}};
}

int64_t readId(const Arguments& args) {
  return args.integer("id");
}

// A missing parent stays nullopt, whereas a missing account number becomes empty text; both are
// left to the domain function to interpret.
NewChartAccount readNewAccount(const Arguments& args) {
  NewChartAccount input;
  input.parentId = args.optionalInteger("parentAccountId");
  input.names = args.value("names");
  input.accountNumber = args.optionalText("accountNumber").value_or("");
  return input;
}

// Nothing is merged with the stored account here. Leaving accountNumber out sends the same empty
// text as giving an empty one, so the domain function cannot tell the two apart.
ChartAccountChange readChange(const Arguments& args) {
  ChartAccountChange change;
  change.id = args.integer("id");
  change.names = args.value("names");
  change.accountNumber = args.optionalText("accountNumber").value_or("");
  return change;
}

// The account to move comes first and its new parent second. Both are plain int64_t, so the
// compiler would not notice a swap between here and the move operation.
std::pair<int64_t, int64_t> readMove(const Arguments& args) {
  return {args.integer("id"), args.integer("parentAccountId")};
}

}  // namespace

ModuleTable chartOfAccountsTable() {
  const ArgumentDefinition id = required(reference("id", kKey));
  const ArgumentDefinition names = required(field("names", FieldKind::LocalizedNames));
  const ArgumentDefinition number = field("accountNumber", FieldKind::Text);
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      operation<ListQuery>("chart-of-accounts.list", manifestPermission(kKey, "list"),
                           OperationKind::Read,
                           {choice("category", kCategories), field("search", FieldKind::Text),
                            choice("sort", sortKeys())},
                           readListQuery, listAccounts),
      operation<int64_t>("chart-of-accounts.get", manifestPermission(kKey, "view"),
                         OperationKind::Read, {id}, readId,
                         [](const OperationCall& call, const int64_t& account) {
                           TransactionContext& sql = call.transaction;
                           return viewJson(findChartAccount(sql, account, call.services));
                         }),
      operation<NewChartAccount>(
          "chart-of-accounts.create", manifestPermission(kKey, "create"), OperationKind::Write,
          {names, number, reference("parentAccountId", kKey)}, readNewAccount,
          [](const OperationCall& call, const NewChartAccount& input) {
            TransactionContext& sql = call.transaction;
            return accountJson(createChartAccountInTransaction(sql, input, call.services));
          }),
      operation<ChartAccountChange>(
          "chart-of-accounts.update", manifestPermission(kKey, "update"), OperationKind::Write,
          {id, names, number}, readChange,
          [](const OperationCall& call, const ChartAccountChange& change) {
            TransactionContext& sql = call.transaction;
            return accountJson(updateChartAccountInTransaction(sql, change, call.services));
          }),
      operation<std::pair<int64_t, int64_t>>(
          "chart-of-accounts.move", manifestPermission(kKey, "move"), OperationKind::Write,
          {id, required(reference("parentAccountId", kKey))}, readMove,
          [](const OperationCall& call, const std::pair<int64_t, int64_t>& move) {
            TransactionContext& sql = call.transaction;
            return accountJson(
                moveChartAccountInTransaction(sql, move.first, move.second, call.services));
          }),
      operation<int64_t>("chart-of-accounts.delete", manifestPermission(kKey, "delete"),
                         OperationKind::Write, {id}, readId,
                         [](const OperationCall& call, const int64_t& account) {
                           TransactionContext& sql = call.transaction;
                           deleteChartAccountInTransaction(sql, account, call.services);
                           return Json{{"deleted", account}};
                         }),
  };
  return table;
}

}  // namespace kestrova::app
