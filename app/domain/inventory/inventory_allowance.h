// The valuation allowance of net-realisable-value assessments: the two accounts it posts to, and
// the assessments as facts of the stock replay (stock_replay.h), where the allowance follows the
// layers it was assessed on.
//
// Accounts, created on first use (not synchronised): the allowance (system role
// inventory_allowance, code dovik:inventory_allowance, a contra asset under the current assets
// group, credit balance) and the write-down reversal (system role
// inventory_write_down_reversal, code dovik:inventory_write_down_reversal, a contra expense
// under the inventory losses group, credit balance). Without an installed chart they stand at
// the top of their category.
//
// Functions run in the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/inventory/stock_replay.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

inline constexpr const char* kAllowanceRole = "inventory_allowance";
inline constexpr const char* kWriteDownReversalRole = "inventory_write_down_reversal";

// Creates the allowance and write-down reversal accounts when missing (an account already holding
// the code gets the role).
void ensureInventoryAllowanceAccounts(TransactionContext& tx);

// The account code holding the role, when it exists.
std::optional<std::string> allowanceAccountCode(TransactionContext& tx, const std::string& role);

// The assessments on these products as replay facts (eventKind nrv_assessment, source kind
// inventory_value_adjustment), in stock order: each sorts after every other fact of its day.
std::vector<StockFact> readAllowanceAssessments(TransactionContext& tx,
                                                const std::set<int64_t>& productIds);

// Landed charges and assessments of the products, merged in stock order: the facts that change
// the value of stock without moving it.
std::vector<StockFact> readValueCharges(TransactionContext& tx,
                                        const std::set<int64_t>& productIds);

// Whether an assessment of the product is dated on or after the business date.
bool hasAllowanceAssessmentFrom(TransactionContext& tx, int64_t productId, const std::string& date);

}  // namespace kestrova::app
