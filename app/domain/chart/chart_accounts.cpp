#include "app/domain/chart/chart_accounts.h"

#include <algorithm>

#include "app/domain/chart/chart_account_error.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/chart/localized_names.h"
#include "app/domain/store/like_pattern.h"
#include "app/platform/schema/sql_time.h"

namespace kestrova::app {
namespace {

using Code = ChartAccountErrorCode;

[[noreturn]] void fail(Code code) {
  throw ChartAccountError(code);
}

// Shared by the single-account read and the parent picker. chartAccountFromRow looks these columns
// up by name, so a column added there must be added here too.
constexpr const char* kAccountColumns =
    "id, sync_id, code, category, names, parent_account_id, account_number, is_group, "
    "normal_balance, is_contra, posting_role, report_role, template_key, template_version, "
    "template_node_key, system_role, money_account_id, tree_behavior";

// SQL NULL and any non-text value become nullopt, while an empty string stays a present value.
std::optional<std::string> optionalText(const Json& value) {
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

// Only a JSON integer counts: a real or numeric text gives nullopt and is not converted.
std::optional<int64_t> optionalInteger(const Json& value) {
  if (!value.is_number_integer())
    return std::nullopt;
  return value.get<int64_t>();
}

// Without a permission service the action is denied.
void requireChartPermission(const DomainServices& services, std::string_view action) {
  if (services.permissions == nullptr || !services.permissions->allows(kChartResource, action))
    fail(Code::Permission);
}

// The right to create or update also grants reading, but the right to delete alone does not.
void requireChartView(const DomainServices& services) {
  const PermissionCheck* permissions = services.permissions;
  if (permissions == nullptr || !(permissions->allows(kChartResource, "view") ||
                                  permissions->allows(kChartResource, "create") ||
                                  permissions->allows(kChartResource, "update")))
    fail(Code::Permission);
}

// The sync service is optional but audit is not: recordMutation calls it without a null check.
// Mutations therefore call this before they open a savepoint, so a missing service fails with
// nothing written.
void requireAudit(const DomainServices& services) {
  if (services.audit == nullptr)
    fail(Code::Failed);
}

std::optional<ChartAccount> readAccount(SqlExecutor& sql, int64_t id) {
  const std::optional<Json> row = sql.getFirstAsync(
      std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?", SqlParams{id});
  if (!row)
    return std::nullopt;
  return chartAccountFromRow(*row);
}

// Each query only probes for existence, so a ledger with many journal lines costs no more than one
// with a single line. The archived flag is looked up only for accounts linked to a money account
// and otherwise keeps its default.
ChartAccountUsage readUsage(SqlExecutor& sql, const ChartAccount& account) {
  ChartAccountUsage usage;
  usage.hasChildren =
      sql.getFirstAsync("SELECT 1 AS found FROM accounts WHERE parent_account_id = ? LIMIT 1",
                        SqlParams{account.id})
          .has_value();
  usage.hasJournalLines =
      sql.getFirstAsync("SELECT 1 AS found FROM journal_lines WHERE account_id = ? LIMIT 1",
                        SqlParams{account.id})
          .has_value();
  if (account.moneyAccountId) {
    usage.moneyAccountArchived =
        sql.getFirstAsync(
               "SELECT 1 AS found FROM money_accounts WHERE id = ? AND archived_at IS NOT NULL",
               SqlParams{*account.moneyAccountId})
            .has_value();
  }
  return usage;
}

// Mutations call this with their savepoint's executor, so the allowed actions reflect the same
// state the following write will change.
ChartAccountView viewOf(SqlExecutor& sql, int64_t id) {
  const std::optional<ChartAccount> account = readAccount(sql, id);
  if (!account)
    fail(Code::NotFound);
  const ChartAccountUsage usage = readUsage(sql, *account);
  return ChartAccountView{*account, usage, chartAccountActions(*account, usage)};
}

// Callers must store the returned value, not their input, because the emptiness check was made on
// the parsed form.
Json requireNames(const Json& names) {
  const Json parsed = parseLocalizedNames(names);
  if (parsed.empty())
    fail(Code::NameRequired);
  return parsed;
}

// The normalised number, checked free of every account except exceptId.
std::optional<std::string> freeAccountNumber(SqlExecutor& sql, std::string_view text,
                                             std::optional<int64_t> exceptId) {
  std::optional<std::string> number = normalizeAccountNumber(text);
  // No number means no check, so several accounts may be without one. IS NOT matters when exceptId
  // is absent: "id IS NOT NULL" holds for every row, whereas "id <> NULL" would match none and let
  // duplicates through.
  if (number &&
      sql.getFirstAsync("SELECT 1 AS found FROM accounts WHERE account_number = ? AND id IS NOT ?",
                        SqlParams{*number, exceptId ? Json(*exceptId) : Json()}))
    fail(Code::NumberTaken);
  return number;
}

// Collects the ancestor and everything below it, then looks for the candidate. With 5 the parent
// of 8 and 8 the parent of 9, ancestor 5 gives {5, 8, 9}, so candidates 9 and 5 itself both match.
// UNION drops ids already seen, so the walk ends even if the stored links form a loop.
bool isDescendantOrSelf(SqlExecutor& sql, int64_t candidate, int64_t ancestor) {
  return sql
      .getFirstAsync(
          "WITH RECURSIVE subtree(id) AS (SELECT ? UNION SELECT accounts.id FROM accounts "
          "JOIN subtree ON accounts.parent_account_id = subtree.id) "
          "SELECT 1 AS found FROM subtree WHERE id = ?",
          SqlParams{ancestor, candidate})
      .has_value();
}

// Expects the account as it should be logged: the reread row after a write, or the row as it stood
// before a delete. Any action other than "delete" is queued as an upsert.
void recordMutation(TransactionContext& sql, const DomainServices& services, const char* action,
                    const ChartAccount& account) {
  if (services.sync) {
    if (std::string_view(action) == "delete")
      services.sync->enqueueDelete(sql, "accounts", account.syncId);
    else
      services.sync->enqueueUpsert(sql, "accounts", account.syncId);
  }
  services.audit->record(sql, {"accounts", action, account.syncId,
                               Json{{"code", account.code}, {"names", account.names}}});
}

// Every kind other than bank and wallet, including an unknown one, falls back to the cash role.
std::string_view controlRoleForKind(std::string_view kind) {
  if (kind == "bank")
    return "bank_account";
  if (kind == "wallet")
    return "wallet_account";
  return "cash_on_hand";
}

}  // namespace

// The row must hold every column read here, and id must be an integer. Missing optional values
// stay nullopt, while required texts get a fallback such as "debit" or "standard".
ChartAccount chartAccountFromRow(const Json& row) {
  ChartAccount account;
  account.id = row["id"].get<int64_t>();
  account.syncId = optionalText(row["sync_id"]).value_or("");
  account.code = optionalText(row["code"]).value_or("");
  account.category = optionalText(row["category"]).value_or("");
  account.names = parseLocalizedNamesText(optionalText(row["names"]).value_or("{}"));
  account.parentAccountId = optionalInteger(row["parent_account_id"]);
  account.accountNumber = optionalText(row["account_number"]);
  // Flags are true only for the integer 1, so NULL reads as false.
  account.isGroup = row["is_group"] == 1;
  account.normalBalance = optionalText(row["normal_balance"]).value_or("debit");
  account.isContra = row["is_contra"] == 1;
  account.postingRole = optionalText(row["posting_role"]);
  account.reportRole = optionalText(row["report_role"]);
  account.templateKey = optionalText(row["template_key"]);
  account.templateVersion = optionalInteger(row["template_version"]);
  account.templateNodeKey = optionalText(row["template_node_key"]);
  account.systemRole = optionalText(row["system_role"]);
  account.moneyAccountId = optionalInteger(row["money_account_id"]);
  account.treeBehavior = optionalText(row["tree_behavior"]).value_or("standard");
  return account;
}

ChartAccountView findChartAccount(SqlExecutor& sql, int64_t id, const DomainServices& services) {
  requireChartView(services);
  return viewOf(sql, id);
}

ChartParentOptions getChartParentOptions(SqlExecutor& sql, std::string_view category,
                                         std::optional<int64_t> excludeId, std::string_view search,
                                         int64_t page, const DomainServices& services) {
  requireChartView(services);
  // With no account to exclude, the recursion starts from a single NULL. The inner "id IS NOT
  // NULL" filter removes it, because NOT IN against a list containing NULL is never true and would
  // hide every group.
  std::string statement =
      "WITH RECURSIVE excluded(id) AS (SELECT ? UNION SELECT accounts.id FROM accounts JOIN "
      "excluded ON accounts.parent_account_id = excluded.id) "
      "SELECT " +
      std::string(kAccountColumns) +
      " FROM accounts WHERE is_group = 1 AND category = ? AND id NOT IN (SELECT id FROM excluded "
      "WHERE id IS NOT NULL)";
  // Placeholders are positional: excluded id, category, the two search patterns if present, then
  // limit and offset. A new condition must add its parameter in the same order as its text.
  SqlParams params{excludeId ? Json(*excludeId) : Json(), std::string(category)};
  if (!search.empty()) {
    const std::string pattern = likeContainsPattern(std::string(search));
    // json_each raises an error on malformed JSON, so the CASE swaps unreadable names for an empty
    // object and one bad row cannot break the search.
    statement +=
        " AND (COALESCE(account_number, '') LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM "
        "json_each(CASE WHEN json_valid(names) THEN names ELSE '{}' END) WHERE json_each.value "
        "LIKE ? ESCAPE '\\'))";
    params.push_back(pattern);
    params.push_back(pattern);
  }
  // "account_number IS NULL" sorts as 0 or 1, which puts unnumbered groups last. The id breaks
  // ties among them, so consecutive pages neither repeat nor skip rows.
  statement += " ORDER BY account_number IS NULL, account_number, id LIMIT ? OFFSET ?";
  // Asks for 51 rows to learn whether another page exists without a count query. Pages start at 0
  // and negative ones are treated as 0, so page 2 begins at offset 100.
  params.push_back(kChartParentPageSize + 1);
  params.push_back(std::max<int64_t>(page, 0) * kChartParentPageSize);
  ChartParentOptions options;
  for (const Json& row : sql.getAllAsync(statement, params))
    options.groups.push_back(chartAccountFromRow(row));
  options.hasMore = static_cast<int64_t>(options.groups.size()) > kChartParentPageSize;
  // The extra row only proves that more follow. It is dropped here and comes back as the first row
  // of the next page.
  if (options.hasMore)
    options.groups.resize(static_cast<size_t>(kChartParentPageSize));
  return options;
}

ChartAccount createChartAccountInTransaction(TransactionContext& sql, const NewChartAccount& input,
                                             const DomainServices& services) {
  requireChartPermission(services, "create");
  requireAudit(services);
  ChartAccount created;
  sql.withSavepoint([&](TransactionContext& tx) {
    if (!input.parentId)
      fail(Code::InvalidParent);
    const std::optional<ChartAccount> parent = readAccount(tx, *input.parentId);
    if (!parent || !parent->isGroup)
      fail(Code::InvalidParent);
    const Json names = requireNames(input.names);
    const std::optional<std::string> number = freeAccountNumber(tx, input.accountNumber, {});
    const std::string syncId = createSyncId("account", *services.clock);
    const RunResult inserted = tx.runAsync(
        "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, account_number, "
        "is_group, normal_balance, is_contra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        SqlParams{syncId, "custom:" + syncId, parent->category, names.dump(), parent->id,
                  number ? Json(*number) : Json(), input.isGroup ? 1 : 0,
                  std::string(accountNormalBalance(parent->category, parent->isContra)),
                  parent->isContra ? 1 : 0});
    created = *readAccount(tx, inserted.lastInsertRowId);
    recordMutation(tx, services, "create", created);
  });
  return created;
}

ChartAccount updateChartAccountInTransaction(TransactionContext& sql,
                                             const ChartAccountChange& change,
                                             const DomainServices& services) {
  requireChartPermission(services, "update");
  requireAudit(services);
  ChartAccount updated;
  sql.withSavepoint([&](TransactionContext& tx) {
    const ChartAccountView view = viewOf(tx, change.id);
    if (!view.actions.edit)
      fail(Code::Protected);
    const Json names = requireNames(change.names);
    // Passing the account's own id lets it keep its present number. If normalisation yields no
    // number, NULL is stored and the earlier number is cleared.
    const std::optional<std::string> number =
        freeAccountNumber(tx, change.accountNumber, change.id);
    const Json numberValue = number ? Json(*number) : Json();
    if (view.account.moneyAccountId) {
      // The money account owns its ledger's name and number; its trigger updates the ledger.
      tx.runAsync(
          "UPDATE money_accounts SET names = ?, account_number = ?, updated_at = " KESTROVA_SQL_NOW
          " WHERE id = ?",
          SqlParams{names.dump(), numberValue, *view.account.moneyAccountId});
    } else {
      tx.runAsync(
          "UPDATE accounts SET names = ?, account_number = ?, updated_at = " KESTROVA_SQL_NOW
          " WHERE id = ?",
          SqlParams{names.dump(), numberValue, change.id});
    }
    // For a money account's ledger this function has not written the accounts row itself, so the
    // reread must come after the update to pick up the new values.
    updated = *readAccount(tx, change.id);
    recordMutation(tx, services, "update", updated);
  });
  return updated;
}

ChartAccount moveChartAccountInTransaction(TransactionContext& sql, int64_t id, int64_t parentId,
                                           const DomainServices& services) {
  requireChartPermission(services, "update");
  requireAudit(services);
  ChartAccount moved;
  sql.withSavepoint([&](TransactionContext& tx) {
    const ChartAccountView view = viewOf(tx, id);
    if (!view.actions.move)
      fail(Code::Protected);
    const std::optional<ChartAccount> parent = readAccount(tx, parentId);
    // Requiring the same category keeps an account in line with its group, since a move never
    // rewrites category or normal balance.
    if (!parent || !parent->isGroup || parent->category != view.account.category)
      fail(Code::InvalidParent);
    // The new parent is the candidate and the moved account the ancestor; swapping them would
    // reject ordinary moves and allow loops. Moving an account under itself also fails here.
    if (isDescendantOrSelf(tx, parentId, id))
      fail(Code::Cycle);
    tx.runAsync("UPDATE accounts SET parent_account_id = ?, updated_at = " KESTROVA_SQL_NOW
                " WHERE id = ?",
                SqlParams{parentId, id});
    moved = *readAccount(tx, id);
    recordMutation(tx, services, "update", moved);
  });
  return moved;
}

void deleteChartAccountInTransaction(TransactionContext& sql, int64_t id,
                                     const DomainServices& services) {
  requireChartPermission(services, "delete");
  requireAudit(services);
  sql.withSavepoint([&](TransactionContext& tx) {
    const ChartAccountView view = viewOf(tx, id);
    // Checked before removal so that an account which may be neither moved nor removed reports
    // Protected, leaving InUse for those blocked only from removal.
    if (!view.actions.move)
      fail(Code::Protected);
    if (!view.actions.remove)
      fail(Code::InUse);
    // Recorded while the row still exists. Both steps share the savepoint, so a delete refused by
    // the database does not leave a queued deletion behind.
    recordMutation(tx, services, "delete", view.account);
    tx.runAsync("DELETE FROM accounts WHERE id = ?", SqlParams{id});
  });
}

// Nothing is reserved: the result is free only as seen by this executor, so the caller should
// store it within the same transaction.
std::string resolveMoneyAccountNumber(std::string_view kind, std::string_view requested,
                                      std::optional<int64_t> moneyAccountId, SqlExecutor& sql) {
  // The ledger of this money account may keep its own number.
  std::optional<int64_t> ledgerId;
  std::optional<std::string> number = normalizeAccountNumber(requested);
  if (moneyAccountId) {
    if (const std::optional<Json> ledger = sql.getFirstAsync(
            "SELECT id FROM accounts WHERE money_account_id = ?", SqlParams{*moneyAccountId}))
      ledgerId = (*ledger)["id"].get<int64_t>();
    if (!number) {
      if (const std::optional<Json> current = sql.getFirstAsync(
              "SELECT account_number FROM money_accounts WHERE id = ?", SqlParams{*moneyAccountId}))
        number = optionalText((*current)["account_number"]);
    }
  }
  if (!number) {
    // Finds the control account by its posting role, then takes the number of the group above it
    // as prefix. A missing control account, parent or group number ends in InvalidParent.
    const std::optional<Json> group = sql.getFirstAsync(
        "SELECT parent.account_number AS number FROM accounts AS control JOIN accounts AS parent "
        "ON parent.id = control.parent_account_id WHERE control.posting_role = ?",
        SqlParams{std::string(controlRoleForKind(kind))});
    if (!group || !(*group)["number"].is_string())
      fail(Code::InvalidParent);
    const std::string prefix = (*group)["number"].get<std::string>();
    int64_t largest = 0;
    // The length condition leaves out the group's own number, so every suffix has at least one
    // character.
    for (const Json& row : sql.getAllAsync(
             "SELECT account_number FROM accounts WHERE substr(account_number, 1, ?) = ? AND "
             "length(account_number) > ?",
             SqlParams{static_cast<int64_t>(prefix.size()), prefix,
                       static_cast<int64_t>(prefix.size())})) {
      const std::string suffix = row["account_number"].get<std::string>().substr(prefix.size());
      // Suffixes with other characters are not part of the sequence. The limit of 15 digits keeps
      // std::stoll within 64 bits.
      if (suffix.size() > 15 ||
          !std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      largest = std::max<int64_t>(largest, std::stoll(suffix));
    }
    // Counts on from the largest suffix and does not fill gaps. With prefix 1110 and numbers
    // 111001, 111007 and 1110A, the suffixes give 1 and 7, A is skipped, and the result is 111008.
    // An empty group starts at 01, and 99 is followed by 100.
    std::string sequence = std::to_string(largest + 1);
    if (sequence.size() < 2)
      sequence.insert(0, "0");
    number = prefix + sequence;
  }
  // Applies to requested, kept and generated numbers alike. Without a ledger the excluded id is
  // NULL, so every account is compared.
  if (sql.getFirstAsync("SELECT 1 AS found FROM accounts WHERE account_number = ? AND id IS NOT ?",
                        SqlParams{*number, ledgerId ? Json(*ledgerId) : Json()}))
    fail(Code::NumberTaken);
  return *number;
}

}  // namespace kestrova::app
