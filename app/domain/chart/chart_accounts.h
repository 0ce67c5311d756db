// User actions on the chart of accounts: reading accounts and parent choices, creating, renaming,
// moving and deleting accounts, and numbering the ledgers of money accounts.
//
// Every mutation runs in a savepoint of the caller's transaction, checks the user's permission on
// "accounting.chart_of_accounts", records a mutation audit and queues the account for
// synchronisation. Failures are ChartAccountError; database guards (triggers) may also abort a
// statement with their own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/chart/chart_account.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

inline constexpr std::string_view kChartResource = "accounting.chart_of_accounts";
inline constexpr int64_t kChartParentPageSize = 50;

// The account with its usage, or ChartAccountError notFound. Needs view, create or update.
struct ChartAccountView {
  ChartAccount account;
  ChartAccountUsage usage;
  ChartAccountActions actions;
};
ChartAccountView findChartAccount(SqlExecutor& sql, int64_t id, const DomainServices& services);

struct ChartParentOptions {
  std::vector<ChartAccount> groups;
  bool hasMore = false;
};
// Groups of the category, excluding excludeId and its descendants, matching the search text in a
// name or the number; ordered by account number with un-numbered groups last; 50 a page.
ChartParentOptions getChartParentOptions(SqlExecutor& sql, std::string_view category,
                                         std::optional<int64_t> excludeId, std::string_view search,
                                         int64_t page, const DomainServices& services);

struct NewChartAccount {
  std::optional<int64_t> parentId;
  Json names = Json::object();
  std::string accountNumber;
  bool isGroup = false;  // a group holds accounts instead of postings
};
ChartAccount createChartAccountInTransaction(TransactionContext& sql, const NewChartAccount& input,
                                             const DomainServices& services);

struct ChartAccountChange {
  int64_t id = 0;
  Json names = Json::object();
  std::string accountNumber;
};
ChartAccount updateChartAccountInTransaction(TransactionContext& sql,
                                             const ChartAccountChange& change,
                                             const DomainServices& services);

ChartAccount moveChartAccountInTransaction(TransactionContext& sql, int64_t id, int64_t parentId,
                                           const DomainServices& services);

void deleteChartAccountInTransaction(TransactionContext& sql, int64_t id,
                                     const DomainServices& services);

// The number for a money account's ledger: the requested one (normalised), else the money
// account's current number, else the control ledger's group number for the kind followed by the
// next two-digit (at least) sequence. A number used by another account fails numberTaken.
std::string resolveMoneyAccountNumber(std::string_view kind, std::string_view requested,
                                      std::optional<int64_t> moneyAccountId, SqlExecutor& sql);

// The row of `accounts` as a ChartAccount.
ChartAccount chartAccountFromRow(const Json& row);

}  // namespace kestrova::app
