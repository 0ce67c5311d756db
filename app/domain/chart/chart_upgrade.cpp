#include "app/domain/chart/chart_upgrade.h"

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/chart/localized_names.h"
#include "app/platform/schema/sql_time.h"

namespace kestrova::app {
namespace {

bool installedIs(SqlContext& sql, int version) {
  const std::optional<InstalledChart> installed = installedChart(sql);
  return installed && installed->templateKey == kGeneralTradingKey &&
         installed->templateVersion == version;
}

std::optional<Json> storedNames(SqlContext& sql, const std::string& code) {
  const std::optional<Json> row =
      sql.first("SELECT names FROM accounts WHERE code = ?", Json::array({code}));
  if (!row)
    return std::nullopt;
  return parseLocalizedNamesText((*row)["names"].is_string() ? (*row)["names"].get<std::string>()
                                                             : std::string("{}"));
}

void recordVersion(SqlContext& sql, const ChartTemplate& chart) {
  sql.run("UPDATE account_chart SET template_version = ? WHERE id = 1",
          Json::array({chart.version}));
}

bool tiedToBusiness(SqlContext& sql) {
  const bool setUp = sql.first(
                            "SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = "
                            "'business_accounting_setup'")
                         .has_value() &&
                     sql.first(
                            "SELECT 1 AS found FROM business_accounting_setup WHERE "
                            "business_id IS NOT NULL")
                         .has_value();
  const bool context =
      sql.first(
             "SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = "
             "'business_context_state'")
          .has_value() &&
      sql.first(
             "SELECT 1 AS found FROM business_context_state WHERE mode = 'business' OR "
             "business_id IS NOT NULL")
          .has_value();
  return setUp || context;
}

}  // namespace

void upgradeChartToVersion2(SqlContext& sql) {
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
    const Json adopted =
        adoptedAccountNames(*names, node.names, previous ? previous->names : LocalizedNames{});
    sql.run(
        "UPDATE accounts SET names = ?, template_version = ?, tree_behavior = COALESCE(?, "
        "tree_behavior), updated_at = " KESTROVA_SQL_NOW " WHERE code = ?",
        Json::array({adopted.dump(), to.version,
                     node.treeBehavior ? Json(*node.treeBehavior) : Json(), code}));
  }
  recordVersion(sql, to);
}

void upgradeChartToVersion3(SqlContext& sql) {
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
    if (previous && names->value("ar", "") == previous->names.at("ar"))
      (*names)["ar"] = node.names.at("ar");
    sql.run("UPDATE accounts SET names = ?, template_version = ?, updated_at = " KESTROVA_SQL_NOW
            " WHERE code = ?",
            Json::array({names->dump(), to.version, code}));
  }
  recordVersion(sql, to);
}

}  // namespace kestrova::app
