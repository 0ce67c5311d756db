// The few domain rules the workspace code relies on (chart of accounts, currencies, money-account
// numbering), reached from one place so that the rest of the workspace code sees only the
// runtime's executors. Every function works in the caller's transaction or plain access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/database/sql_types.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

class SyncQueue;

// True when the chart template key@version exists.
bool chartTemplateExists(const std::string& key, int64_t version);
// Provisions a new business's first chart from the template (requires an empty accounts table).
void provisionBusinessChart(TransactionContext& context, const std::string& key, int64_t version);
// Every required node of the installed template has its account.
bool workspaceChartComplete(SqlExecutor& executor);
// True once accounting or inventory facts freeze the base currency.
bool baseCurrencyLocked(SqlExecutor& executor);
// The catalogue's form of a currency code (trimmed, upper-cased, supported); MoneyError otherwise.
std::string normalizeSupportedCurrency(const std::string& code);
// The number of a cash money account's ledger: its current one, else the next free number.
std::string resolveCashAccountNumber(SqlExecutor& executor, int64_t moneyAccountId);
// Queues a money account for synchronisation (no queue: nothing to do for a local workspace).
void captureMoneyAccount(TransactionContext& executor, SyncQueue* sync, const std::string& syncId);
// The chart installed where missing, then the accounting check (on a whole database).
void initializeWorkspaceAccounting(SqlDatabase& database);

}  // namespace kestrova::app
