// The chart of accounts: categories, normal balances, posting and system roles, and the built-in
// template with its versions.
//
// Templates are immutable data built once per process (thread-safe lazy statics). Failures of the
// checks here are ChartTemplateError with the fixed texts below.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/app_error.h"

namespace kestrova::app {

// ACCOUNT_CATEGORIES, in order.
inline constexpr std::array<std::string_view, 5> kAccountCategories{"asset", "liability", "equity",
                                                                    "revenue", "expense"};
bool isAccountCategory(std::string_view category);

// "debit" for asset and expense, "credit" otherwise; a contra account takes the opposite side.
std::string_view accountNormalBalance(std::string_view category, bool contra);

// ACCOUNT_CODES: the sixteen posting roles through which postings name their accounts.
struct PostingRole {
  std::string_view name;  // cashOnHand
  std::string_view code;  // cash_on_hand
};
extern const std::array<PostingRole, 16> kAccountCodes;
bool isPostingRole(std::string_view code);

// CHART_SYSTEM_ROLE_CATEGORIES: the roles of inventory accounting and their categories.
struct SystemRole {
  std::string_view role;
  std::string_view category;
};
extern const std::array<SystemRole, 4> kChartSystemRoleCategories;

inline constexpr std::string_view kTreeStandard = "standard";
inline constexpr std::string_view kTreeHideWhenUnused = "hide_when_unused";
inline constexpr std::string_view kTreeCollapseSingleChild = "collapse_single_child";

// Locale → name.
using LocalizedNames = std::map<std::string, std::string>;

struct ChartNode {
  std::string key;
  std::optional<std::string> parentKey;
  std::string number;
  LocalizedNames names;
  std::string category;
  std::string kind;  // "group" or "ledger"
  std::string normalBalance;
  bool contra = false;
  std::optional<std::string> postingRole;
  std::optional<std::string> reportRole;
  bool optional = false;
  std::optional<std::string> treeBehavior;
  std::optional<std::string> systemRole;

  bool isGroup() const { return kind == "group"; }
};

struct ChartTemplate {
  std::string key;
  int version = 0;
  std::optional<int> syncVersion;
  LocalizedNames names;
  std::string inventoryBasis;
  std::vector<ChartNode> nodes;

  const ChartNode* findNode(std::string_view nodeKey) const;
};

class ChartTemplateError : public AppError {
 public:
  using AppError::AppError;
};

inline constexpr std::string_view kGeneralTradingKey = "general-trading";

const ChartTemplate& generalTradingV1();
const ChartTemplate& generalTradingV2();
const ChartTemplate& generalTradingV3();
// CHART_TEMPLATES, in order (v1, v2, v3).
const std::vector<const ChartTemplate*>& chartTemplates();
// DEFAULT_CHART_TEMPLATE: general-trading version 3.
const ChartTemplate& defaultChartTemplate();

// Unknown: "Unsupported chart template <key>@<version>".
const ChartTemplate& getChartTemplate(std::string_view key, int version);
// No country-specific entries: always the default template.
std::vector<const ChartTemplate*> getChartTemplateChoices(std::string_view country);

// The posting role, else "chart:<template key>:<node key>".
std::string chartAccountCode(const ChartTemplate& chart, const ChartNode& node);
// "acct-<posting role>", else "coa-<template key>-<node key>".
std::string chartAccountSyncId(const ChartTemplate& chart, const ChartNode& node);
// The node's system role, if any.
std::optional<std::string> getChartSystemRole(const ChartTemplate& chart, const ChartNode& node);

// Checks a template in node order (see chart_template.cpp); fails ChartTemplateError with
// "Invalid chart template identity", "Invalid chart node <key>", "Invalid chart parent for <key>",
// "Invalid chart root: <key>", "Invalid chart posting role <role>",
// "Invalid chart tree behavior <key>" or "Chart template must contain five economic roots".
void assertChartTemplate(const ChartTemplate& chart);

// BASE_ACCOUNTS: the sixteen posting-role accounts of databases created before templates.
struct BaseAccount {
  std::string_view code;
  std::string_view category;
  std::string_view englishName;
  std::string_view arabicName;
};
extern const std::array<BaseAccount, 16> kBaseAccounts;
const BaseAccount* findBaseAccount(std::string_view code);

}  // namespace kestrova::app
