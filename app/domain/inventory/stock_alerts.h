// The stock-alert notice: when a re-valuation makes a product's low-stock alert active
// (stock_checks.h), the sink of the change (DomainServices::stockAlerts, passed on to the
// re-valuation) hears of it once the transaction has committed, never for a change that rolled
// back. Delivery itself (a notification, a message) belongs to the sink.
#pragma once

#include <cstdint>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

class StockAlertSink {
 public:
  virtual ~StockAlertSink() = default;
  // Called after commit, on the thread that committed, with the products whose alert has just
  // become active. A throw is reported by the transaction and otherwise ignored.
  virtual void lowStock(const std::vector<int64_t>& productIds) = 0;
};

// Registers the notice for these products to run after tx commits (nothing when there are none or
// sink is null). The sink must outlive the transaction.
void noticeLowStockAfterCommit(TransactionContext& tx, StockAlertSink* sink,
                               std::vector<int64_t> productIds);

}  // namespace kestrova::app
