// A row of `accounts` and the rules on it that need no database: which actions a user may take on
// it and how account numbers are written. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kestrova::app {

struct ChartAccount {
  int64_t id = 0;
  std::string syncId;
  std::string code;
  std::string category;
  Json names = Json::object();
  std::optional<int64_t> parentAccountId;
  std::optional<std::string> accountNumber;
  bool isGroup = false;
  std::string normalBalance = "debit";
  bool isContra = false;
  std::optional<std::string> postingRole;
  std::optional<std::string> reportRole;
  std::optional<std::string> templateKey;
  std::optional<int64_t> templateVersion;
  std::optional<std::string> templateNodeKey;
  std::optional<std::string> systemRole;
  std::optional<int64_t> moneyAccountId;
  std::string treeBehavior = "standard";
};

// What chartAccountActions needs besides the row.
struct ChartAccountUsage {
  bool moneyAccountArchived = false;  // the ledger's money account is archived
  bool hasChildren = false;
  bool hasJournalLines = false;
};

struct ChartAccountActions {
  bool edit = false;  // rename and renumber
  bool move = false;
  bool addChild = false;
  bool remove = false;  // delete
};

// Prefix of the sync ids of inventory accounts.
inline constexpr std::string_view kInventoryAccountPrefix = "inventory-account:";

// Built-in: an inventory account, or one with a template, a posting role or a money account.
bool isBuiltInAccount(const ChartAccount& account);
// Custom: none of those (the only accounts a user may move or delete).
bool isCustomAccount(const ChartAccount& account);
ChartAccountActions chartAccountActions(const ChartAccount& account,
                                        const ChartAccountUsage& usage);

// Blank → nothing; digits normalised to Latin; at most 32 characters of digits in groups separated
// by "." or "-". Anything else fails ChartAccountError numberInvalid.
std::optional<std::string> normalizeAccountNumber(std::string_view text);

}  // namespace kestrova::app
