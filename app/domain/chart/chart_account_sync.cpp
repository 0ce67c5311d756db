/*
 * Exchanges chart accounts with other copies of the books: it pages local accounts out as payloads
 * and applies incoming changes and deletions. Accounts refer to each other by sync id in payloads
 * and by row id in the database, so a parent must exist locally before its child can be applied.
 * An incoming change is validated, matched to a local row by both sync id and code, given its
 * number, and then written along either the template path or the custom path. Template accounts
 * take their structure from the locally installed chart, custom ones from the payload. Accounts
 * tied to money accounts or inventory are kept out in both directions.
 */
#include "app/domain/chart/chart_account_sync.h"

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/chart/localized_names.h"
#include "app/platform/schema/sql_time.h"

namespace kestrova::app {
namespace {

// Marked as not returning because callers dereference the values they have just tested right after
// a call to it.
[[noreturn]] void reject(const std::string& why) {
  throw ChartSyncRejectedError("Rejected account payload: " + why);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Refers to the aliases a and p, so any query using it must join the parent row as p. That has to
// be a left join, or accounts without a parent would disappear.
constexpr const char* kColumns =
    "a.id, a.sync_id, a.code, a.category, a.names, a.parent_account_id, a.account_number, "
    "a.is_group, a.normal_balance, a.is_contra, a.posting_role, a.report_role, a.template_key, "
    "a.template_version, a.template_node_key, a.system_role, a.money_account_id, "
    "a.tree_behavior, a.updated_at, p.sync_id AS parent_sync_id";

// An absent value becomes JSON null, so the member stays present in a payload and binds as NULL in
// SQL.
Json nullableText(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// Whether two versions of a node are the same structure (names and presentation may differ).
bool sameStructure(const ChartNode& a, const ChartNode& b) {
  // Tree behaviour is left out of the comparison along with names, so template versions may differ
  // in it.
  return a.key == b.key && a.parentKey == b.parentKey && a.number == b.number &&
         a.category == b.category && a.kind == b.kind && a.normalBalance == b.normalBalance &&
         a.contra == b.contra && a.postingRole == b.postingRole && a.reportRole == b.reportRole;
}

// Needs the exact version; a newer or older version of the same template does not match and gives
// a null pointer.
const ChartTemplate* findTemplate(std::string_view key, int64_t version) {
  for (const ChartTemplate* chart : chartTemplates()) {
    if (chart->key == key && chart->version == version)
      return chart;
  }
  return nullptr;
}

// Builds the payload from the row, then lowers or raises the template version to the one the chart
// declares for sync. For example, a chart at version 3 with sync version 2 sends 2, provided the
// account's node has the same structure in both versions.
Json outgoingPayload(const Json& row) {
  const ChartAccount account = chartAccountFromRow(row);
  Json payload = Json::object();
  payload["syncId"] = account.syncId;
  payload["code"] = account.code;
  payload["category"] = account.category;
  payload["names"] = account.names;
  payload["accountNumber"] = nullableText(account.accountNumber);
  payload["isGroup"] = account.isGroup;
  payload["normalBalance"] = account.normalBalance;
  payload["isContra"] = account.isContra;
  payload["postingRole"] = nullableText(account.postingRole);
  payload["reportRole"] = nullableText(account.reportRole);
  payload["templateKey"] = nullableText(account.templateKey);
  payload["templateVersion"] = account.templateVersion ? Json(*account.templateVersion) : Json();
  payload["templateNodeKey"] = nullableText(account.templateNodeKey);
  // Null for an account without a parent, since the left join finds no row.
  payload["parentSyncId"] = row["parent_sync_id"];
  payload["updatedAt"] = row["updated_at"];
  if (account.templateKey && account.templateVersion && account.templateNodeKey) {
    const ChartTemplate* chart = findTemplate(*account.templateKey, *account.templateVersion);
    if (chart && chart->syncVersion && *chart->syncVersion != chart->version) {
      const ChartTemplate* synced = findTemplate(chart->key, *chart->syncVersion);
      const ChartNode* node = chart->findNode(*account.templateNodeKey);
      const ChartNode* syncedNode = synced ? synced->findNode(*account.templateNodeKey) : nullptr;
      // The receiver would be told a version that describes a different account, so a node that is
      // missing or changed in either version stops the payload.
      if (!node || !syncedNode || !sameStructure(*node, *syncedNode))
        throw ChartTemplateError("Chart sync revision must preserve account structure");
      payload["templateVersion"] = *chart->syncVersion;
    }
  }
  return payload;
}

// A missing member, a null and a value of another type all give nothing, so callers cannot tell
// them apart.
std::optional<std::string> textMember(const Json& payload, const char* name) {
  const auto found = payload.find(name);
  if (found == payload.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

// Takes true or the number 1 as set; a missing member and anything else count as false.
bool boolMember(const Json& payload, const char* name) {
  const auto found = payload.find(name);
  return found != payload.end() && (found->is_boolean() ? found->get<bool>() : *found == 1);
}

// The column name is spliced into the SQL, so callers must pass fixed text; only the value is
// bound.
std::optional<Json> accountRow(SqlExecutor& sql, const char* column, const std::string& value) {
  return sql.getFirstAsync(
      std::string("SELECT ") + kColumns +
          " FROM accounts a LEFT JOIN accounts p ON p.id = a.parent_account_id "
          "WHERE a." +
          column + " = ?",
      SqlParams{value});
}

// No role at all is acceptable. Otherwise every known template is searched, not just the installed
// one, so a role from another chart also passes.
bool isKnownReportRole(const std::optional<std::string>& role) {
  if (!role)
    return true;
  for (const ChartTemplate* chart : chartTemplates()) {
    for (const ChartNode& node : chart->nodes) {
      if (node.reportRole == role)
        return true;
    }
  }
  return false;
}

// The id of the parent named by the payload, or of the category's root group when none is named.
std::optional<int64_t> resolveParent(SqlExecutor& sql, const Json& payload,
                                     const std::string& category) {
  if (const std::optional<std::string> parentSyncId = textMember(payload, "parentSyncId")) {
    const std::optional<Json> parent = accountRow(sql, "sync_id", *parentSyncId);
    // A parent not present here raises a different error from a rejection, so the caller can tell
    // a missing dependency from a payload that is wrong in itself.
    if (!parent)
      throw ChartSyncMissingDependencyError("chart account parent");
    if ((*parent)["is_group"] != 1 || (*parent)["category"] != category)
      reject("parent must be a group of the same category");
    return (*parent)["id"].get<int64_t>();
  }
  // With no parent named, the account goes under the root group of its category. When the chart,
  // its template or the root row cannot be found, the result is empty and the account is stored
  // without a parent.
  const std::optional<InstalledChart> installed = installedChart(sql);
  if (!installed)
    return std::nullopt;
  const ChartTemplate* chart = findTemplate(installed->templateKey, installed->templateVersion);
  if (!chart)
    return std::nullopt;
  for (const ChartNode& node : chart->nodes) {
    if (!node.parentKey && node.category == category) {
      if (const std::optional<Json> root = accountRow(sql, "code", chartAccountCode(*chart, node)))
        return (*root)["id"].get<int64_t>();
    }
  }
  return std::nullopt;
}

// Frees an account number held by another account when that holder's number is still an
// unacknowledged local change; otherwise the payload is rejected.
void releaseNumber(SqlExecutor& sql, const std::optional<std::string>& number,
                   const std::string& syncId, UnacknowledgedNumbers* unacknowledged) {
  if (!number)
    return;
  // Leaves out the account being applied, so a payload repeating its own number is no conflict.
  const std::optional<Json> holder = sql.getFirstAsync(
      "SELECT id, sync_id FROM accounts WHERE account_number = ? AND sync_id <> ?",
      SqlParams{*number, syncId});
  if (!holder)
    return;
  const std::string holderSyncId = (*holder)["sync_id"].get<std::string>();
  // Without a tracker, any other holder of the number leads to rejection. With one, a holder loses
  // its number only while that number is a local change not yet acknowledged.
  if (unacknowledged == nullptr || !unacknowledged->isUnacknowledgedLocalNumber(sql, holderSyncId))
    reject("account number " + *number + " is held by another account");
  // Must happen before the incoming account is written, so that two accounts do not hold the
  // number at once.
  sql.runAsync("UPDATE accounts SET account_number = NULL, updated_at = " KESTROVA_SQL_NOW
               " WHERE id = ?",
               SqlParams{(*holder)["id"]});
}

// Looks up the former built-in names by account code and hands them to the merge together with the
// node's own names; a code without former names passes an empty set.
Json legacyAwareNames(const Json& incoming, const std::string& code, const ChartNode* node) {
  if (node == nullptr)
    return incoming;
  const LegacyAccountNames legacy = baseAccountLegacyNames();
  const auto found = legacy.find(code);
  return adoptedAccountNames(incoming, node->names,
                             found == legacy.end() ? LocalizedNames{} : found->second);
}

void applyTemplateAccount(SqlExecutor& sql, const Json& payload, const std::optional<Json>& local,
                          const std::string& code, const Json& names,
                          const std::optional<std::string>& number) {
  const std::string templateKey = *textMember(payload, "templateKey");
  const std::optional<std::string> nodeKey = textMember(payload, "templateNodeKey");
  const std::optional<InstalledChart> installed = installedChart(sql);
  const ChartTemplate* chart =
      installed ? findTemplate(installed->templateKey, installed->templateVersion) : nullptr;
  // Only the template key has to agree. The version in the payload is not compared, and the node
  // is looked up in the installed version instead.
  if (!chart || chart->key != templateKey || !nodeKey)
    reject("template account of another chart");
  const ChartNode* node = chart->findNode(*nodeKey);
  if (!node)
    reject("unknown template node");
  const Json adopted = legacyAwareNames(names, code, node);
  if (local) {
    // An existing template account only takes names and, for ledgers, the number.
    const bool ledger = (*local)["is_group"] != 1;
    // For a ledger the number is replaced, and cleared when the payload has none. A group keeps
    // its stored number whatever the payload says.
    sql.runAsync(
        "UPDATE accounts SET names = ?, account_number = CASE WHEN ? THEN ? ELSE account_number "
        "END, updated_at = " KESTROVA_SQL_NOW " WHERE id = ?",
        Json::array(
            {adopted.dump(), ledger ? 1 : 0, number ? Json(*number) : Json(), (*local)["id"]}));
    return;
  }
  // A new template account must agree with its node in every field compared here. A missing text
  // member equals only an absent one, so leaving out the category is refused, while leaving out a
  // posting role is fine for a node that has none.
  const bool exact = code == chartAccountCode(*chart, *node) &&
                     textMember(payload, "syncId") == chartAccountSyncId(*chart, *node) &&
                     textMember(payload, "category") == node->category && number == node->number &&
                     boolMember(payload, "isGroup") == node->isGroup() &&
                     textMember(payload, "normalBalance") == node->normalBalance &&
                     boolMember(payload, "isContra") == node->contra &&
                     textMember(payload, "postingRole") == node->postingRole &&
                     textMember(payload, "reportRole") == node->reportRole;
  if (!exact)
    reject("template account does not match its node");
  std::optional<int64_t> parentId;
  // The parent comes from the template, not from the parent sync id in the payload, and it must
  // already be stored.
  if (node->parentKey) {
    const std::optional<Json> parent =
        accountRow(sql, "code", chartAccountCode(*chart, *chart->findNode(*node->parentKey)));
    if (!parent)
      throw ChartSyncMissingDependencyError("chart account parent");
    parentId = (*parent)["id"].get<int64_t>();
  }
  // Apart from the names, the values stored are those of the local node, including the installed
  // chart version rather than the one received.
  sql.runAsync(
      "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, account_number, "
      "is_group, normal_balance, is_contra, posting_role, report_role, template_key, "
      "template_version, template_node_key, tree_behavior) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      SqlParams{chartAccountSyncId(*chart, *node), code, node->category, adopted.dump(),
                parentId ? Json(*parentId) : Json(), node->number, node->isGroup() ? 1 : 0,
                node->normalBalance, node->contra ? 1 : 0, nullableText(node->postingRole),
                nullableText(node->reportRole), chart->key, chart->version, node->key,
                node->treeBehavior.value_or("standard")});
}

void applyCustomAccount(SqlExecutor& sql, const Json& payload, const std::optional<Json>& local,
                        const std::string& syncId, const std::string& code,
                        const std::string& category, const Json& names,
                        const std::optional<std::string>& number) {
  // A payload that does not say whether the account is a group is treated as a change of names
  // only, so the missing structure members do not reset the stored row.
  if (local && !payload.contains("isGroup")) {
    sql.runAsync("UPDATE accounts SET names = ?, updated_at = " KESTROVA_SQL_NOW " WHERE id = ?",
                 SqlParams{names.dump(), (*local)["id"]});
    return;
  }
  const bool contra = boolMember(payload, "isContra");
  const std::optional<std::string> normalBalance = textMember(payload, "normalBalance");
  // The balance side is always computed from category and contra flag; a value in the payload
  // serves only as a cross-check and may be absent.
  if (normalBalance && *normalBalance != accountNormalBalance(category, contra))
    reject("normal balance does not follow category and contra");
  const std::optional<std::string> reportRole = textMember(payload, "reportRole");
  if (!isKnownReportRole(reportRole))
    reject("unknown report role");
  const std::optional<int64_t> parentId = resolveParent(sql, payload, category);
  // The order matches the columns of both statements below: the update adds the row id at the end,
  // and the insert puts sync id and code in front. A new column has to be added at the same place
  // in all three.
  const SqlParams params{category,
                         names.dump(),
                         parentId ? Json(*parentId) : Json(),
                         number ? Json(*number) : Json(),
                         boolMember(payload, "isGroup") ? 1 : 0,
                         std::string(accountNormalBalance(category, contra)),
                         contra ? 1 : 0,
                         nullableText(reportRole)};
  if (local) {
    SqlParams update = params;
    update.push_back((*local)["id"]);
    sql.runAsync(
        "UPDATE accounts SET category = ?, names = ?, parent_account_id = ?, account_number = ?, "
        "is_group = ?, normal_balance = ?, is_contra = ?, report_role = ?, "
        "updated_at = " KESTROVA_SQL_NOW " WHERE id = ?",
        update);
    return;
  }
  SqlParams insert{syncId, code};
  insert.insert(insert.end(), params.begin(), params.end());
  sql.runAsync(
      "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, account_number, "
      "is_group, normal_balance, is_contra, report_role) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      insert);
}

}  // namespace

// Pages by sync id rather than by offset, so rows added or removed between calls do not shift the
// following pages. The cursor is the last sync id already sent, and that row is not repeated.
ChartAccountSyncPage chartAccountOutgoingPage(SqlExecutor& sql,
                                              const std::optional<std::string>& afterSyncId,
                                              size_t limit) {
  const std::vector<Json> rows = sql.getAllAsync(
      std::string("SELECT ") + kColumns +
          " FROM accounts a LEFT JOIN accounts p ON p.id = a.parent_account_id "
          "WHERE a.money_account_id IS NULL AND a.code NOT LIKE 'inventory-account:%' AND "
          "a.sync_id NOT LIKE 'inventory-account:%' AND a.code NOT LIKE 'accountant-journal:%' "
          "AND a.sync_id NOT LIKE 'accountant-journal:%' AND a.sync_id > ? "
          "ORDER BY a.sync_id LIMIT ?",
      SqlParams{afterSyncId.value_or(""), static_cast<int64_t>(limit)});
  ChartAccountSyncPage page;
  for (const Json& row : rows)
    page.payloads.push_back(outgoingPayload(row));
  // A short page is the last one. A full page always gives a cursor, so 200 accounts at a limit of
  // 100 take a third, empty page to finish. The check for no rows covers a limit of zero.
  if (rows.size() == limit && !rows.empty())
    page.nextAfterSyncId = rows.back()["sync_id"].get<std::string>();
  return page;
}

// Checks that need no database come first, and everything that reads or writes runs afterwards in
// one savepoint.
void applyIncomingChartAccount(TransactionContext& sql, const Json& payload,
                               UnacknowledgedNumbers* unacknowledged) {
  if (!payload.is_object())
    reject("not an object");
  const std::optional<std::string> syncId = textMember(payload, "syncId");
  const std::optional<std::string> code = textMember(payload, "code");
  const std::optional<std::string> category = textMember(payload, "category");
  const Json names = parseLocalizedNames(payload.contains("names") ? payload["names"] : Json());
  if (!syncId || syncId->empty() || !code || code->empty() || !category ||
      !isAccountCategory(*category) || names.empty())
    reject("sync id, code, category and a name are required");
  // Both identifiers are tested, since either one alone can mark the account as belonging to money
  // or inventory.
  for (const std::string_view prefix : {"money:", "acct-money-", "inventory-account:"}) {
    if (startsWith(*code, prefix) || startsWith(*syncId, prefix))
      reject("accounts of money accounts and inventory are not synchronised");
  }
  if (*code == "dovik:inventory_allowance" || *code == "dovik:inventory_write_down_reversal" ||
      (payload.contains("moneyAccountId") && !payload["moneyAccountId"].is_null()) ||
      (payload.contains("moneyAccountSyncId") && !payload["moneyAccountSyncId"].is_null()))
    reject("accounts of money accounts and inventory are not synchronised");

  // Releasing a number and writing the account that takes it belong together: a rejection after
  // the release must undo the release as well.
  sql.withSavepoint([&](TransactionContext& tx) {
    const std::optional<Json> bySyncId = accountRow(tx, "sync_id", *syncId);
    const std::optional<Json> byCode = accountRow(tx, "code", *code);
    // Either neither identifier is known, which means a new account, or both lead to the same row.
    // A known sync id arriving with a code not stored here is refused, as is a pair that points at
    // two different rows.
    if (bySyncId.has_value() != byCode.has_value() ||
        (bySyncId && (*bySyncId)["id"] != (*byCode)["id"]))
      reject("sync id and code name different accounts");
    if (bySyncId && (*bySyncId)["money_account_id"].is_number())
      reject("accounts of money accounts are not synchronised");
    std::optional<std::string> number;
    if (const std::optional<std::string> text = textMember(payload, "accountNumber")) {
      try {
        // Blank text gives no number, and digits of other scripts are converted first, so the
        // search for another holder compares the stored form.
        number = normalizeAccountNumber(*text);
      } catch (const std::exception&) {
        reject("invalid account number");
      }
    }
    releaseNumber(tx, number, *syncId, unacknowledged);
    const bool templateAccount = textMember(payload, "templateKey").has_value() ||
                                 (bySyncId && (*bySyncId)["template_key"].is_string());
    if (templateAccount)
      applyTemplateAccount(tx, payload, bySyncId, *code, names, number);
    else
      applyCustomAccount(tx, payload, bySyncId, *syncId, *code, *category, names, number);
  });
}

// An unknown sync id is ignored, so applying the same deletion twice does no harm.
void applyIncomingChartAccountDelete(SqlExecutor& sql, std::string_view syncId) {
  const std::optional<Json> row = accountRow(sql, "sync_id", std::string(syncId));
  if (!row)
    return;
  const ChartAccount account = chartAccountFromRow(*row);
  if (account.templateKey || account.postingRole || account.moneyAccountId)
    reject("protected account");
  // Children would lose their parent and journal lines their account, so either one blocks the
  // deletion. Both checks have to run before the delete.
  if (sql.getFirstAsync("SELECT 1 AS found FROM accounts WHERE parent_account_id = ? LIMIT 1",
                        SqlParams{account.id}) ||
      sql.getFirstAsync("SELECT 1 AS found FROM journal_lines WHERE account_id = ? LIMIT 1",
                        SqlParams{account.id}))
    reject("account in use");
  sql.runAsync("DELETE FROM accounts WHERE id = ?", SqlParams{account.id});
}

}  // namespace kestrova::app
