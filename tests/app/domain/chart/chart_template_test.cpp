/*
 * Checks the built-in chart templates as plain data, without a database. It covers the shape
 * shared by the three versions, the fields and account identities derived from nodes, what may
 * differ between versions, and the validator's refusals. Installed accounts are matched to nodes
 * through these codes and keys, so a change that breaks an expectation here can also affect
 * workspaces that already have a chart. Several tests address nodes by index and therefore depend
 * on template order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/domain/chart/chart_template.h"

namespace kestrova::app {
namespace {

// Only ChartTemplateError is turned into text. Another exception type escapes and fails the test,
// so a standard library error cannot pass for a validation message.
std::string failureText(const std::function<void()>& work) {
  try {
    work();
  } catch (const ChartTemplateError& error) {
    return error.what();
  }
  return "";
}

TEST(ChartTemplate, BuiltInVersionsAreValidWithTheExpectedShape) {
  ASSERT_EQ(chartTemplates().size(), 3u);
  for (const ChartTemplate* chart : chartTemplates()) {
    // Adds the version to failure output, since the same checks run for each template.
    SCOPED_TRACE(chart->version);
    EXPECT_NO_THROW(assertChartTemplate(*chart));
    EXPECT_EQ(chart->key, "general-trading");
    EXPECT_EQ(chart->inventoryBasis, "perpetual");
    EXPECT_EQ(chart->nodes.size(), 110u);
    size_t optional = 0;
    std::set<std::string> postingRoles;
    // Maps each system role to the key of the node that carries it, because the two often differ:
    // cost_of_sales sits on merchandise_cost.
    std::map<std::string, std::string> systemRoles;
    for (const ChartNode& node : chart->nodes) {
      // The bool adds 0 or 1. The total of 7 is what separates the 110 nodes from the 103 accounts
      // of a fresh workspace.
      optional += node.optional;
      if (node.postingRole)
        postingRoles.insert(*node.postingRole);
      if (node.systemRole)
        systemRoles[*node.systemRole] = node.key;
      // The at() call throws if a node has no Arabic entry, so a missing name fails as well as an
      // empty one.
      EXPECT_FALSE(node.names.at("ar").empty()) << node.key;
    }
    EXPECT_EQ(optional, 7u);
    EXPECT_EQ(postingRoles.size(), 16u);
    // Together with the size check this ties the templates to kAccountCodes: a role added there
    // needs a node in every version.
    for (const PostingRole& role : kAccountCodes)
      EXPECT_TRUE(postingRoles.count(std::string(role.code))) << role.code;
    EXPECT_EQ(systemRoles, (std::map<std::string, std::string>{
                               {"inventory", "inventory"},
                               {"cost_of_sales", "merchandise_cost"},
                               {"inventory_loss", "inventory_shrinkage"},
                               {"inventory_write_down", "inventory_write_downs"}}));
  }
  // Compares addresses, so the default must be the very same object as version 3 and not an equal
  // copy.
  EXPECT_EQ(&defaultChartTemplate(), &generalTradingV3());
  // Only the default version is offered as a choice, although the older ones can still be
  // obtained.
  EXPECT_EQ(getChartTemplateChoices("SY"),
            std::vector<const ChartTemplate*>{&defaultChartTemplate()});
  // Version 4 is one past the newest, and an unknown version is an error rather than a fallback to
  // the default.
  EXPECT_EQ(failureText([] { getChartTemplate("general-trading", 4); }),
            "Unsupported chart template general-trading@4");
}

TEST(ChartTemplate, GeneratedBlocksAndDerivedFields) {
  const ChartTemplate& chart = generalTradingV1();
  // The cost and depreciation nodes of an asset class follow a pattern in key, number and name.
  // Vehicles at cost is 120701, while the depreciation of tools ends in 05 under 1208.
  const ChartNode* vehiclesCost = chart.findNode("vehicles_cost");
  ASSERT_NE(vehiclesCost, nullptr);
  EXPECT_EQ(vehiclesCost->number, "120701");
  EXPECT_EQ(vehiclesCost->names.at("en"), "Vehicles at cost");
  const ChartNode* toolsDepreciation = chart.findNode("tools_depreciation");
  ASSERT_NE(toolsDepreciation, nullptr);
  EXPECT_EQ(toolsDepreciation->number, "120805");
  EXPECT_EQ(toolsDepreciation->names.at("en"),
            "Accumulated depreciation \u2014 tools and equipment");
  EXPECT_EQ(toolsDepreciation->normalBalance, "credit");
  // Land is not depreciated, so its block must not contain such a node.
  EXPECT_EQ(chart.findNode("land_depreciation"), nullptr);
  EXPECT_EQ(chart.findNode("receivable_losses")->number, "5311");
  // Contra accounts run against their group: purchase discounts reduce a cost and are credit,
  // drawings reduce equity and are debit.
  EXPECT_EQ(chart.findNode("purchase_discounts")->normalBalance, "credit");
  EXPECT_EQ(chart.findNode("drawings_general")->normalBalance, "debit");
  EXPECT_EQ(chart.findNode("realized_fx_gains")->category, "revenue");
  // Template order is provisioning order.
  EXPECT_EQ(chart.nodes[2].key, "landed_cost_clearing");
  EXPECT_EQ(chart.nodes.back().key, "purchase_discounts");

  const ChartNode& cash = *chart.findNode("cash_control");
  // The posting role cash_on_hand, not the node key cash_control, gives the code and the acct-
  // sync id. These equal the identities of accounts seeded before templates, which lets
  // provisioning find them.
  EXPECT_EQ(chartAccountCode(chart, cash), "cash_on_hand");
  EXPECT_EQ(chartAccountSyncId(chart, cash), "acct-cash_on_hand");
  const ChartNode& rent = *chart.findNode("rent");
  // Without a posting role both identities come from the template key and the node key, so
  // renaming either key would change them.
  EXPECT_EQ(chartAccountCode(chart, rent), "chart:general-trading:rent");
  EXPECT_EQ(chartAccountSyncId(chart, rent), "coa-general-trading-rent");
  EXPECT_EQ(getChartSystemRole(chart, *chart.findNode("inventory")), "inventory");
}

TEST(ChartTemplate, VersionsDifferOnlyInPresentationAndWording) {
  const ChartTemplate& v1 = generalTradingV1();
  const ChartTemplate& v2 = generalTradingV2();
  const ChartTemplate& v3 = generalTradingV3();
  // The sync version stays at 1 while the template version rises.
  EXPECT_EQ(v2.syncVersion, 1);
  EXPECT_EQ(v3.syncVersion, 1);
  // Nodes are compared by position, so this also pins the order. Indexing version 3 with the size
  // of version 1 relies on both having 110 nodes.
  for (size_t index = 0; index < v1.nodes.size(); ++index) {
    const ChartNode& a = v1.nodes[index];
    const ChartNode& c = v3.nodes[index];
    EXPECT_EQ(a.key, c.key);
    EXPECT_EQ(a.parentKey, c.parentKey);
    EXPECT_EQ(a.number, c.number);
    EXPECT_EQ(a.postingRole, c.postingRole);
  }
  EXPECT_EQ(v2.findNode("cash_control")->names.at("en"), "Legacy cash balances");
  EXPECT_EQ(v2.findNode("wallet_control")->treeBehavior, "hide_when_unused");
  EXPECT_EQ(v2.findNode("buildings")->treeBehavior, "collapse_single_child");
  // The group that may collapse and its cost ledger carry the same names, so the wording is the
  // same for either of them.
  EXPECT_EQ(v2.findNode("buildings_cost")->names, v2.findNode("buildings")->names);
  EXPECT_FALSE(v2.findNode("intangibles")->treeBehavior.has_value());
  // Version 3 revises Arabic wording only.
  EXPECT_NE(v3.findNode("retained_earnings")->names.at("ar"),
            v2.findNode("retained_earnings")->names.at("ar"));
  EXPECT_EQ(v3.findNode("retained_earnings")->names.at("en"),
            v2.findNode("retained_earnings")->names.at("en"));
  const std::string oldWord = "استهلاك";
  for (const ChartNode& node : v3.nodes) {
    // The old word must be gone from these nodes in version 3 and still be present in version 2,
    // which must keep its wording. The lookup by key relies on both versions having the same keys.
    if (node.key.ends_with("_depreciation")) {
      EXPECT_EQ(node.names.at("ar").find(oldWord), std::string::npos) << node.key;
      EXPECT_NE(v2.findNode(node.key)->names.at("ar").find(oldWord), std::string::npos);
    }
  }
  // A node outside the revision keeps its names in both languages.
  EXPECT_EQ(v3.findNode("rent")->names, v2.findNode("rent")->names);
}

TEST(ChartTemplate, ValidationRefusesBrokenTemplates) {
  // One way to break a valid template and the exact message it must cause. The message often names
  // the offending node, so it also shows where validation stopped.
  struct Case {
    std::function<void(ChartTemplate&)> breakIt;
    std::string expected;
  };
  // Index 0 is assets, 2 is landed_cost_clearing, 4 is cash and 5 is cash_control; reordering the
  // template would break these cases. Some edits clash with another node: copying the number of
  // cash makes cash_control the duplicate, and cash_on_hand is already the role of cash_control.
  // Others depend on the kind of node: hide_when_unused is valid on cash_control but refused on
  // its parent cash, and a root may not collapse.
  const std::vector<Case> cases = {
      {[](ChartTemplate& t) { t.version = 0; }, "Invalid chart template identity"},
      {[](ChartTemplate& t) { t.syncVersion = 4; }, "Invalid chart template identity"},
      {[](ChartTemplate& t) { t.nodes[5].key = "Bad-Key"; }, "Invalid chart node Bad-Key"},
      {[](ChartTemplate& t) { t.nodes[5].number = t.nodes[4].number; },
       "Invalid chart node cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].number = "11a"; }, "Invalid chart node cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].names.erase("ar"); }, "Invalid chart node cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].normalBalance = "credit"; },
       "Invalid chart node cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].parentKey = "landed_cost_clearing"; },
       "Invalid chart parent for cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].parentKey = "later_node"; },
       "Invalid chart parent for cash_control"},
      {[](ChartTemplate& t) { t.nodes[5].parentKey.reset(); }, "Invalid chart root: cash_control"},
      {[](ChartTemplate& t) { t.nodes[2].postingRole = "cash_on_hand"; },
       "Invalid chart posting role cash_on_hand"},
      {[](ChartTemplate& t) { t.nodes[4].postingRole = "bank_account"; },
       "Invalid chart posting role bank_account"},
      {[](ChartTemplate& t) { t.nodes[4].treeBehavior = "hide_when_unused"; },
       "Invalid chart tree behavior cash"},
      {[](ChartTemplate& t) { t.nodes[0].treeBehavior = "collapse_single_child"; },
       "Invalid chart tree behavior assets"},
      {[](ChartTemplate& t) { t.nodes[5].treeBehavior = "folded"; },
       "Invalid chart tree behavior cash_control"},
      {[](ChartTemplate& t) {
         // Removes the root together with its descendants. Erasing the root alone would leave
         // children with an invalid parent, and a different message could come first.
         std::erase_if(t.nodes, [](const ChartNode& node) { return node.category == "equity"; });
       },
       "Chart template must contain five economic roots"},
  };
  for (const Case& testCase : cases) {
    // A fresh copy for each case keeps the shared template intact and limits the damage to a
    // single edit.
    ChartTemplate broken = generalTradingV3();
    testCase.breakIt(broken);
    EXPECT_EQ(failureText([&] { assertChartTemplate(broken); }), testCase.expected);
  }
}

}  // namespace
}  // namespace kestrova::app
