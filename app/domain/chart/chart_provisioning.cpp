/*
 * Installs a chart template into a workspace's accounts table, and later checks or repairs what
 * was installed. provisionChartTemplate validates the template, upserts one account per required
 * node in template order, hangs loose accounts and money-account ledgers under the new groups, and
 * records the template in account_chart last; provisionPersonalChart then adds the system roles.
 * Functions that work on an installed chart begin from installedChart, look the same template up
 * again, and find the rows through the codes and sync ids derived from its nodes. The statements
 * build on one another, so they belong in one transaction held by the caller.
 */
#include "app/domain/chart/chart_provisioning.h"

#include <set>
#include <vector>

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/localized_names.h"
#include "app/platform/database/sql_helpers.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/sql_time.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

// Caps the bound parameters of one IN list. The built-in templates each have 103 required nodes,
// so their codes are read as one batch of 100 and one of 3.
constexpr size_t kBatchSize = 100;

[[noreturn]] void fail(const std::string& text) {
  throw ChartTemplateError(text);
}

// Turns an absent value into JSON null, which stands for SQL NULL both when binding a parameter
// and when comparing a column read back.
Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// Keeps template order, so a parent precedes its children. The pointers refer into chart.nodes and
// are valid only while the chart lives and its node list is unchanged.
std::vector<const ChartNode*> requiredNodes(const ChartTemplate& chart) {
  std::vector<const ChartNode*> nodes;
  for (const ChartNode& node : chart.nodes) {
    if (!node.optional)
      nodes.push_back(&node);
  }
  return nodes;
}

// Rows of `accounts` whose code is one of codes, read in batches; keyed by code.
std::map<std::string, Json> accountsByCode(SqlExecutor& sql, const std::vector<std::string>& codes,
                                           const std::string& columns) {
  std::map<std::string, Json> rows;
  // With no codes the loop is skipped, so a statement with an empty IN list is never built.
  for (size_t start = 0; start < codes.size(); start += kBatchSize) {
    const size_t end = std::min(codes.size(), start + kBatchSize);
    std::string placeholders;
    SqlParams params;
    for (size_t index = start; index < end; ++index) {
      placeholders += index == start ? "?" : ", ?";
      params.push_back(codes[index]);
    }
    for (Json& row : sql.getAllAsync(
             "SELECT code, " + columns + " FROM accounts WHERE code IN (" + placeholders + ")",
             params)) {
      // Copied out before the row is moved into the map. Codes without an account get no entry in
      // the result, so callers must look them up with find.
      std::string code = row["code"].get<std::string>();
      rows[code] = std::move(row);
    }
  }
  return rows;
}

std::optional<int64_t> accountIdByCode(SqlExecutor& sql, const std::string& code) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT id FROM accounts WHERE code = ?", SqlParams{code});
  if (!row)
    return std::nullopt;
  return (*row)["id"].get<int64_t>();
}

// Deferred provisioning of a business being joined: the seeded wallet ledger goes again if it is
// untouched; any other account means the chart is not empty.
void deferProvisioning(SqlExecutor& sql) {
  // kBaseAccounts must keep its wallet_account entry, since the result is dereferenced here.
  const BaseAccount& wallet = *findBaseAccount("wallet_account");
  // Untouched means two things: no journal line refers to the account, and its names still equal
  // the seeded pair. A renamed wallet, or one with a posting, stays and makes the emptiness check
  // below fail.
  const std::optional<Json> seeded = sql.getFirstAsync(
      "SELECT id, names FROM accounts WHERE code = 'wallet_account' AND NOT EXISTS "
      "(SELECT 1 FROM journal_lines WHERE account_id = accounts.id)");
  if (seeded) {
    const Json names = parseLocalizedNamesText(
        (*seeded)["names"].is_string() ? (*seeded)["names"].get<std::string>() : std::string("{}"));
    const Json seededNames = localizedNamesJson(
        {{"en", std::string(wallet.englishName)}, {"ar", std::string(wallet.arabicName)}});
    if (sameLocalizedNames(names, seededNames))
      sql.runAsync("DELETE FROM accounts WHERE id = ?", SqlParams{(*seeded)["id"]});
  }
  if (sql.getFirstAsync("SELECT 1 AS found FROM accounts LIMIT 1"))
    fail("Deferred chart provisioning requires an empty chart");
}

// Optional nodes do not count, since provisioning creates no accounts for them. Without this check
// a template could be installed with one of the sixteen posting accounts absent.
void assertRequiredPostingRoles(const ChartTemplate& chart) {
  std::set<std::string> roles;
  for (const ChartNode* node : requiredNodes(chart)) {
    if (node->postingRole)
      roles.insert(*node->postingRole);
  }
  for (const PostingRole& role : kAccountCodes) {
    if (!roles.count(std::string(role.code)))
      fail("Chart template is missing a required posting role");
  }
}

// Creates or overwrites the account of one node, matched by code. The parent's id is read from the
// database, so its row must be written first; template order takes care of that. A seeded account
// with the same code takes over the template's fields: discount_allowed is seeded as a credit,
// non-contra account and becomes a debit, contra one, because sales_discounts is a contra revenue
// node.
void upsertNodeAccount(SqlExecutor& sql, const ChartTemplate& chart, const ChartNode& node,
                       const Json& names) {
  std::optional<int64_t> parentId;
  if (node.parentKey) {
    const ChartNode* parent = chart.findNode(*node.parentKey);
    // When the parent has no account, the id stays empty and the child is stored with a NULL
    // parent.
    parentId = accountIdByCode(sql, chartAccountCode(chart, *parent));
  }
  const std::string code = chartAccountCode(chart, node);
  // treeBehavior is bound twice: a new row without one gets 'standard', while an existing row
  // keeps the behaviour it already has.
  sql.runAsync(
      "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, account_number, "
      "is_group, normal_balance, is_contra, posting_role, report_role, template_key, "
      "template_version, template_node_key, tree_behavior) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, 'standard')) "
      "ON CONFLICT(code) DO UPDATE SET sync_id = excluded.sync_id, category = excluded.category, "
      "names = excluded.names, parent_account_id = excluded.parent_account_id, "
      "account_number = excluded.account_number, is_group = excluded.is_group, "
      "normal_balance = excluded.normal_balance, is_contra = excluded.is_contra, "
      "posting_role = excluded.posting_role, report_role = excluded.report_role, "
      "template_key = excluded.template_key, template_version = excluded.template_version, "
      "template_node_key = excluded.template_node_key, "
      "tree_behavior = COALESCE(?, accounts.tree_behavior), updated_at = " KESTROVA_SQL_NOW,
      SqlParams{chartAccountSyncId(chart, node), code, node.category, names.dump(),
                parentId ? Json(*parentId) : Json(), node.number, node.isGroup() ? 1 : 0,
                node.normalBalance, node.contra ? 1 : 0, nullable(node.postingRole),
                nullable(node.reportRole), chart.key, chart.version, node.key,
                nullable(node.treeBehavior), nullable(node.treeBehavior)});
}

// Accounts outside the template with no parent go under their category's root group.
void attachOrphansToRoots(SqlExecutor& sql, const ChartTemplate& chart) {
  for (const ChartNode& node : chart.nodes) {
    if (node.parentKey)
      continue;
    // Only roots reach this point. assertChartTemplate allows one root per category, so a loose
    // account has a single possible target.
    const std::optional<int64_t> rootId = accountIdByCode(sql, chartAccountCode(chart, node));
    if (!rootId)
      continue;
    // Template accounts and money-account ledgers are left out: upsertNodeAccount places the
    // former, placeMoneyAccountLedgers the latter. The id test keeps a root from becoming its own
    // parent.
    sql.runAsync(
        "UPDATE accounts SET parent_account_id = ?, updated_at = " KESTROVA_SQL_NOW
        " WHERE template_key IS NULL AND parent_account_id IS NULL AND money_account_id IS NULL "
        "AND category = ? AND id <> ?",
        SqlParams{*rootId, node.category, *rootId});
  }
}

// Maps each system role to the node carrying it, and rejects the chart unless each role in
// kChartSystemRoleCategories has exactly one holder. The holder must be a required, non-contra
// ledger in the role's category, so inventory can sit only on an asset ledger. It needs no
// database, so callers can run it before their first write.
std::map<std::string, const ChartNode*> systemRoleNodes(const ChartTemplate& chart) {
  std::map<std::string, const ChartNode*> holders;
  for (const ChartNode& node : chart.nodes) {
    const std::optional<std::string> role = getChartSystemRole(chart, node);
    if (!role)
      continue;
    const SystemRole* known = nullptr;
    for (const SystemRole& candidate : kChartSystemRoleCategories) {
      if (candidate.role == *role)
        known = &candidate;
    }
    if (known == nullptr || holders.count(*role) || node.optional || node.contra ||
        node.isGroup() || node.category != known->category)
      fail("Invalid chart system role " + *role);
    holders[*role] = &node;
  }
  // Unknown and duplicate roles have failed above, so equal sizes mean that each known role was
  // found.
  if (holders.size() != kChartSystemRoleCategories.size())
    fail("Chart template is missing a required system role");
  return holders;
}

// Money accounts created before the chart have ledgers without a parent or number: numbering the
// money account (or touching its kind) lets its trigger move the ledger under its liquidity group.
void placeMoneyAccountLedgers(SqlExecutor& sql) {
  // Numbers are given out in id order, so the result does not depend on the order in which the
  // database happens to return rows.
  for (const Json& row : sql.getAllAsync(
           "SELECT id, kind FROM money_accounts WHERE account_number IS NULL ORDER BY id")) {
    const std::string number = resolveMoneyAccountNumber(row["kind"].get<std::string>(), "",
                                                         row["id"].get<int64_t>(), sql);
    sql.runAsync("UPDATE money_accounts SET account_number = ? WHERE id = ?",
                 SqlParams{number, row["id"]});
  }
  // Assigning kind to itself changes no data. It fires the trigger for ledgers whose money account
  // already had a number and was therefore skipped by the loop.
  sql.runAsync(
      "UPDATE money_accounts SET kind = kind WHERE id IN (SELECT money_account_id FROM accounts "
      "WHERE money_account_id IS NOT NULL AND parent_account_id IS NULL)");
}

}  // namespace

// The table test comes first so that a database without account_chart reads as having no chart
// instead of raising an SQL error. A row whose template_key is not text also counts as no chart.
std::optional<InstalledChart> installedChart(SqlExecutor& sql) {
  if (!tableExists(sql, "account_chart"))
    return std::nullopt;
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT template_key, template_version FROM account_chart WHERE id = 1");
  if (!row || !(*row)["template_key"].is_string())
    return std::nullopt;
  return InstalledChart{(*row)["template_key"].get<std::string>(),
                        (*row)["template_version"].get<int64_t>()};
}

// Keyed by account code, which for these accounts is the posting role, so a template node with
// that role finds its legacy names through chartAccountCode.
LegacyAccountNames baseAccountLegacyNames() {
  LegacyAccountNames names;
  for (const BaseAccount& account : kBaseAccounts)
    names[std::string(account.code)] = {{"en", std::string(account.englishName)},
                                        {"ar", std::string(account.arabicName)}};
  return names;
}

void provisionChartTemplate(SqlExecutor& sql, const ChartTemplate& chart,
                            const LegacyAccountNames& legacyNames) {
  // Tested before anything else, so a pending join records nothing in account_chart and a later
  // call can still install.
  if (getPendingBusinessAccountingSetupMode(sql) == BusinessAccountingSetupMode::Join) {
    deferProvisioning(sql);
    return;
  }
  if (const std::optional<InstalledChart> installed = installedChart(sql)) {
    // Key and version must both match. With version 2 installed, asking for version 2 returns at
    // once, while version 3 of the same key throws before any account is changed.
    if (installed->templateKey == chart.key && installed->templateVersion == chart.version)
      return;
    fail("Changing an installed chart requires an explicit migration");
  }
  // Both checks run before the first write. The upserts rely on them: parents stand earlier in the
  // list, and no required node has an optional parent.
  assertChartTemplate(chart);
  assertRequiredPostingRoles(chart);

  const std::vector<const ChartNode*> nodes = requiredNodes(chart);
  std::vector<std::string> codes;
  for (const ChartNode* node : nodes)
    codes.push_back(chartAccountCode(chart, *node));
  // Read before the upserts, because those overwrite the names column.
  const std::map<std::string, Json> stored = accountsByCode(sql, codes, "names");

  for (const ChartNode* node : nodes) {
    const std::string code = chartAccountCode(chart, *node);
    Json storedNames = Json::object();
    if (const auto found = stored.find(code);
        found != stored.end() && found->second["names"].is_string())
      storedNames = parseLocalizedNamesText(found->second["names"].get<std::string>());
    const auto legacy = legacyNames.find(code);
    // Stored, template and legacy names go in together so that an old default can be told apart
    // from a name a user chose. A node without a stored account passes an empty object.
    const Json names = adoptedAccountNames(
        storedNames, node->names, legacy == legacyNames.end() ? LocalizedNames{} : legacy->second);
    upsertNodeAccount(sql, chart, *node, names);
  }
  // This step and the next need the rows of the groups, so they follow the loop.
  attachOrphansToRoots(sql, chart);
  placeMoneyAccountLedgers(sql);
  // Written once the accounts are in place, since this row is what makes installedChart report a
  // chart. The fixed id 1 makes a repeated write update the same row.
  sql.runAsync(
      "INSERT INTO account_chart (id, template_key, template_version, created_at) "
      "VALUES (1, ?, ?, " KESTROVA_SQL_NOW
      ") ON CONFLICT(id) DO UPDATE SET "
      "template_key = excluded.template_key, template_version = excluded.template_version",
      SqlParams{chart.key, chart.version});
}

void provisionWorkspaceChart(SqlExecutor& sql, const ChartTemplate& chart) {
  if (sql.getFirstAsync("SELECT 1 AS found FROM accounts LIMIT 1"))
    fail("Initial chart provisioning requires an empty chart");
  provisionPersonalChart(sql, chart);
}

void provisionPersonalChart(SqlExecutor& sql, const ChartTemplate& chart) {
  // Resolved first, so a bad role assignment throws before provisioning writes anything.
  const std::map<std::string, const ChartNode*> roles = systemRoleNodes(chart);
  provisionChartTemplate(sql, chart);
  // If provisioning was deferred for a join, accounts is empty and these updates match no row. On
  // a chart that was already installed they write the roles again.
  for (const auto& [role, node] : roles) {
    sql.runAsync("UPDATE accounts SET system_role = ?, updated_at = " KESTROVA_SQL_NOW
                 " WHERE code = ?",
                 SqlParams{role, chartAccountCode(chart, *node)});
  }
}

bool restoreMissingSystemRoles(SqlExecutor& sql) {
  const std::optional<InstalledChart> installed = installedChart(sql);
  if (!installed)
    return false;
  const ChartTemplate& chart =
      getChartTemplate(installed->templateKey, static_cast<int>(installed->templateVersion));
  bool restored = false;
  // The conditions leave alone an account that already has a role, an account from another
  // template key, and a role held elsewhere. A repeated run therefore changes nothing and returns
  // false.
  for (const auto& [role, node] : systemRoleNodes(chart)) {
    const RunResult result = sql.runAsync(
        "UPDATE accounts SET system_role = ?, updated_at = " KESTROVA_SQL_NOW
        " WHERE code = ? AND "
        "template_key = ? AND template_node_key = ? AND system_role IS NULL AND NOT EXISTS "
        "(SELECT 1 FROM accounts AS holder WHERE holder.system_role = ?)",
        SqlParams{role, chartAccountCode(chart, *node), chart.key, node->key, role});
    restored = restored || result.changes > 0;
  }
  return restored;
}

void ensureChartInitialized(SqlExecutor& sql) {
  const std::optional<InstalledChart> installed = installedChart(sql);
  if (installed) {
    // Called only for its exception: a stored key and version that match no built-in template must
    // stop here.
    getChartTemplate(installed->templateKey, static_cast<int>(installed->templateVersion));
    return;
  }
  if (getPendingBusinessAccountingSetupMode(sql))
    throw BusinessAccountingSetupPendingError();
  fail("Accounting chart is missing; database migration must initialize it");
}

std::function<void(SqlDatabase& database)> makeEnsureAccountingInitializedHook() {
  return [](SqlDatabase& database) { ensureAccountingInitialized(database); };
}

// Compares sync id, template identity and system role with what the node yields. Names, parents
// and numbers are not compared, so a renamed account still counts. An installed template that is
// not in the built-in list throws instead of returning false.
bool isWorkspaceChartComplete(SqlExecutor& sql) {
  const std::optional<InstalledChart> installed = installedChart(sql);
  if (!installed)
    return false;
  const ChartTemplate& chart =
      getChartTemplate(installed->templateKey, static_cast<int>(installed->templateVersion));
  const std::vector<const ChartNode*> nodes = requiredNodes(chart);
  std::vector<std::string> codes;
  for (const ChartNode* node : nodes)
    codes.push_back(chartAccountCode(chart, *node));
  const std::map<std::string, Json> stored = accountsByCode(
      sql, codes, "sync_id, template_key, template_version, template_node_key, system_role");
  for (const ChartNode* node : nodes) {
    const auto found = stored.find(chartAccountCode(chart, *node));
    if (found == stored.end())
      return false;
    const Json& row = found->second;
    const std::optional<std::string> role = getChartSystemRole(chart, *node);
    // nullable turns a missing role into null, so a node without a system role matches only an
    // account whose system_role is NULL.
    if (row["sync_id"] != chartAccountSyncId(chart, *node) || row["template_key"] != chart.key ||
        row["template_version"] != chart.version || row["template_node_key"] != node->key ||
        row["system_role"] != nullable(role))
      return false;
  }
  return true;
}

// The code doubles as posting role, and the acct- sync id has the form chartAccountSyncId gives to
// nodes with that role, so a later template upsert meets the same account under the same identity.
void seedBaseAccounts(SqlExecutor& sql) {
  for (const BaseAccount& account : kBaseAccounts) {
    const Json seeded = localizedNamesJson(
        {{"en", std::string(account.englishName)}, {"ar", std::string(account.arabicName)}});
    const std::string code(account.code);
    const std::optional<Json> existing =
        sql.getFirstAsync("SELECT id, names FROM accounts WHERE code = ?", SqlParams{code});
    if (existing) {
      // Starts from the defaults and lets stored locales override them. Stored {"en":"Till"} keeps
      // Till and gains the default Arabic name; stored {} takes both defaults.
      Json merged = seeded;
      const Json stored = parseLocalizedNamesText(
          (*existing)["names"].is_string() ? (*existing)["names"].get<std::string>() : "{}");
      for (const auto& [locale, text] : stored.items())
        merged[locale] = text;
      sql.runAsync("UPDATE accounts SET names = ? WHERE id = ?",
                   SqlParams{merged.dump(), (*existing)["id"]});
      continue;
    }
    sql.runAsync(
        "INSERT INTO accounts (sync_id, code, category, names, is_group, normal_balance, "
        "is_contra, posting_role) VALUES (?, ?, ?, ?, 0, ?, 0, ?)",
        SqlParams{"acct-" + code, code, std::string(account.category), seeded.dump(),
                  std::string(accountNormalBalance(account.category, false)), code});
  }
}

std::optional<int64_t> seedSettlementRoundingAccount(SqlExecutor& sql) {
  // An existing account is returned unchanged, even without an installed chart, because this test
  // precedes the chart lookup.
  if (std::optional<int64_t> existing = accountIdByCode(sql, "settlement_rounding"))
    return existing;
  const std::optional<InstalledChart> installed = installedChart(sql);
  if (!installed) {
    if (getPendingBusinessAccountingSetupMode(sql))
      return std::nullopt;
    fail("Accounting chart is missing");
  }
  const ChartTemplate& chart =
      getChartTemplate(installed->templateKey, static_cast<int>(installed->templateVersion));
  for (const ChartNode& node : chart.nodes) {
    // The names come straight from the template, since no account with this code exists whose
    // names could be kept.
    if (node.postingRole == "settlement_rounding") {
      upsertNodeAccount(sql, chart, node, localizedNamesJson(node.names));
      break;
    }
  }
  // Read back because upsertNodeAccount returns no id. It is still empty when the template has no
  // node with this posting role.
  std::optional<int64_t> id = accountIdByCode(sql, "settlement_rounding");
  if (!id)
    fail("Settlement rounding mapping could not be configured");
  return id;
}

}  // namespace kestrova::app
