/*
 * Decides which account each part of a classified document posts to, and adds accounts the chart
 * still lacks. Choosing a target and turning it into a code are separate steps:
 * classifiedLineTarget and classifiedTaxTarget pick a role or node, and classifiedAccountCode
 * resolves it. Resolving a node only looks it up and throws when it finds nothing, so
 * ensureClassifiedAccounts has to run earlier in the same transaction for nodes that may not exist
 * yet. The template_node_key column ties the two halves together, as creation writes it and
 * lookups search by it.
 */
#include "app/domain/documents/document_accounts.h"

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/documents/document_errors.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// Group accounts are skipped, so a node held only by a group counts as having no account. Of
// several matches the lowest id wins, which keeps the choice stable between calls.
std::optional<std::string> nodeAccountCode(SqlExecutor& sql, const std::string& node) {
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT code FROM accounts WHERE template_node_key = ? AND is_group = 0 "
      "ORDER BY id LIMIT 1",
      {node});
  return row ? std::optional<std::string>(textMember(*row, "code")) : std::nullopt;
}

// Unlike nodeAccountCode this accepts group accounts, because it is used to find the parent under
// which a new account is placed.
std::optional<int64_t> nodeAccountId(SqlExecutor& sql, const std::string& node) {
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT id FROM accounts WHERE template_node_key = ? ORDER BY id LIMIT 1", {node});
  return row ? std::optional<int64_t>(integerMember(*row, "id")) : std::nullopt;
}

void createTemplateAccount(TransactionContext& tx, const std::string& nodeKey,
                           const DomainServices& services) {
  const std::optional<InstalledChart> installed = installedChart(tx);
  if (!installed)
    throw DocumentAccountingError("setupRequired", "Document accounting needs an installed chart");
  const ChartTemplate& chart =
      getChartTemplate(installed->templateKey, static_cast<int>(installed->templateVersion));
  const ChartNode* node = chart.findNode(nodeKey);
  // A node without a parent key, and a parent that has no account yet, both leave this empty and
  // end in setupRequired below. Missing parents are not created on the way.
  const std::optional<int64_t> parentId =
      node && node->parentKey ? nodeAccountId(tx, *node->parentKey) : std::nullopt;
  if (node == nullptr || !parentId)
    throw DocumentAccountingError("setupRequired",
                                  "Document accounting needs a matching chart account");
  if (services.permissions == nullptr || !services.permissions->allows(kChartResource, "create"))
    throw DocumentAccountingError(
        "setupRequired",
        "Accounting setup required. Ask an authorised accounting user to prepare the document "
        "accounts.");
  // A number already used by another account is not reused: the new account is then created with
  // an empty number.
  const bool numberTaken =
      tx.getFirstAsync("SELECT 1 AS found FROM accounts WHERE account_number = ?", {node->number})
          .has_value();
  Json names = Json::object();
  for (const auto& [locale, text] : node->names)
    names[locale] = text;
  const ChartAccount account = createChartAccountInTransaction(
      tx, {parentId, names, numberTaken ? std::string() : node->number}, services);
  // The link back to the template is what lets nodeAccountCode find the account next time. Without
  // it the node would still look missing after creation.
  tx.runAsync(
      "UPDATE accounts SET template_key = ?, template_version = ?, template_node_key = ? "
      "WHERE id = ?",
      {installed->templateKey, installed->templateVersion, nodeKey, account.id});
}

// Whether the inventory method in force on the date (the revision with the latest start on or
// before it) is the perpetual one.
bool perpetualOn(SqlExecutor& sql, const std::string& date) {
  // The date is cut to its first ten characters so that a timestamp compares as a plain day, and a
  // revision starting on that day already applies.
  const std::optional<Json> row = sql.getFirstAsync(
      "SELECT method FROM inventory_policy_revisions WHERE effective_from <= ? "
      "ORDER BY effective_from DESC LIMIT 1",
      {date.substr(0, 10)});
  return row && textMember(*row, "method") == "perpetual";
}

}  // namespace

ClassifiedTarget classifiedLineTarget(SqlExecutor& sql, DocumentKind kind,
                                      const std::string& purpose, const std::string& documentDate) {
  // The purpose plays no part for credit notes, and the inventory method is queried only for
  // inward freight on the remaining kinds.
  if (kind == DocumentKind::CreditNote)
    return {false, "sales_returns"};
  if (kind == DocumentKind::Invoice)
    return purpose == "merchandise" ? ClassifiedTarget{true, "sales_revenue"}
                                    : ClassifiedTarget{false, "service_income"};
  if (purpose == "merchandise")
    return {true, "purchase_holding"};
  if (purpose == "inward_freight")
    return {false, perpetualOn(sql, documentDate) ? "landed_cost_clearing" : "inward_freight"};
  return {false, "purchased_services"};
}

ClassifiedTarget classifiedTaxTarget(DocumentKind kind) {
  return {false, kind == DocumentKind::Bill ? "recoverable_taxes" : "taxes_payable"};
}

std::string classifiedAccountCode(SqlExecutor& sql, const ClassifiedTarget& target) {
  if (target.role)
    return target.name;
  const std::optional<std::string> code = nodeAccountCode(sql, target.name);
  if (!code)
    throw DocumentAccountingError("setupRequired",
                                  "Document accounting needs a matching chart account");
  return *code;
}

void ensureClassifiedAccounts(TransactionContext& tx, const std::vector<ClassifiedTarget>& targets,
                              const DomainServices& services) {
  // Each check reads through the same transaction that creates accounts, so a target listed twice
  // is created once and found the second time.
  for (const ClassifiedTarget& target : targets)
    if (!target.role && !nodeAccountCode(tx, target.name))
      createTemplateAccount(tx, target.name, services);
}

}  // namespace kestrova::app
