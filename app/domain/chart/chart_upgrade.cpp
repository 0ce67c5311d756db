/*
 * Moves the account rows of an installed general-trading chart to the next template version. Each
 * upgrade checks the recorded version, walks the nodes of the target template, finds the account
 * by its code and updates the rows that exist. The recorded chart version changes last and serves
 * as the guard, so a repeated call does nothing, and a version 1 chart must pass the first upgrade
 * before the second has any effect.
 */
#include "app/domain/chart/chart_upgrade.h"

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/chart/localized_names.h"
#include "app/platform/database/sql_helpers.h"
#include "app/platform/schema/sql_time.h"

namespace kestrova::app {
namespace {

bool installedIs(SqlExecutor& sql, int version) {
  const std::optional<InstalledChart> installed = installedChart(sql);
  return installed && installed->templateKey == kGeneralTradingKey &&
         installed->templateVersion == version;
}

std::optional<Json> storedNames(SqlExecutor& sql, const std::string& code) {
  const std::optional<Json> row =
      sql.getFirstAsync("SELECT names FROM accounts WHERE code = ?", SqlParams{code});
  // A code without an account row gives nullopt, which the upgrades skip; a row whose names are
  // not text is read as an empty object instead.
  if (!row)
    return std::nullopt;
  return parseLocalizedNamesText((*row)["names"].is_string() ? (*row)["names"].get<std::string>()
                                                             : std::string("{}"));
}

void recordVersion(SqlExecutor& sql, const ChartTemplate& chart) {
  sql.runAsync("UPDATE account_chart SET template_version = ? WHERE id = 1",
               SqlParams{chart.version});
}

bool tiedToBusiness(SqlExecutor& sql) {
  // Both tables are looked up before they are queried, since a SELECT on a missing table is an SQL
  // error.
  const bool setUp = tableExists(sql, "business_accounting_setup") &&
                     sql.getFirstAsync(
                            "SELECT 1 AS found FROM business_accounting_setup WHERE "
                            "business_id IS NOT NULL")
                         .has_value();
  const bool context =
      tableExists(sql, "business_context_state") &&
      sql.getFirstAsync(
             "SELECT 1 AS found FROM business_context_state WHERE mode = 'business' OR "
             "business_id IS NOT NULL")
          .has_value();
  return setUp || context;
}

}  // namespace

void upgradeChartToVersion2(SqlExecutor& sql) {
  if (!installedIs(sql, 1))
    return;
  const ChartTemplate& from = generalTradingV1();
  const ChartTemplate& to = generalTradingV2();
  for (const ChartNode& node : to.nodes) {
    const std::string code = chartAccountCode(to, node);
    const std::optional<Json> names = storedNames(sql, code);
    if (!names)
      continue;
    const ChartNode* previous = from.findNode(node.key);
    // A node that version 1 lacks passes no legacy names, so the names stored in the row win over
    // the template wording.
    const Json adopted =
        adoptedAccountNames(*names, node.names, previous ? previous->names : LocalizedNames{});
    // A node without a tree behaviour binds null, and COALESCE then keeps the value already in the
    // row.
    sql.runAsync(
        "UPDATE accounts SET names = ?, template_version = ?, tree_behavior = COALESCE(?, "
        "tree_behavior), updated_at = " KESTROVA_SQL_NOW " WHERE code = ?",
        SqlParams{adopted.dump(), to.version, node.treeBehavior ? Json(*node.treeBehavior) : Json(),
                  code});
  }
  recordVersion(sql, to);
}

void upgradeChartToVersion3(SqlExecutor& sql) {
  // A tied workspace returns before recordVersion, so its chart stays at version 2 and a later
  // call can still upgrade it.
  if (!installedIs(sql, 2) || tiedToBusiness(sql))
    return;
  const ChartTemplate& from = generalTradingV2();
  const ChartTemplate& to = generalTradingV3();
  for (const ChartNode& node : to.nodes) {
    const std::string code = chartAccountCode(to, node);
    std::optional<Json> names = storedNames(sql, code);
    if (!names)
      continue;
    const ChartNode* previous = from.findNode(node.key);
    // Other locales are written back as read, and the row takes the new version even when its
    // Arabic name is kept.
    if (previous && names->value("ar", "") == previous->names.at("ar"))
      (*names)["ar"] = node.names.at("ar");
    sql.runAsync(
        "UPDATE accounts SET names = ?, template_version = ?, updated_at = " KESTROVA_SQL_NOW
        " WHERE code = ?",
        SqlParams{names->dump(), to.version, code});
  }
  recordVersion(sql, to);
}

}  // namespace kestrova::app
