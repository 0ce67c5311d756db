#include "app/domain/inventory/stock_alerts.h"

namespace kestrova::app {

void noticeLowStockAfterCommit(TransactionContext& tx, StockAlertSink* sink,
                               std::vector<int64_t> productIds) {
  if (sink == nullptr || productIds.empty())
    return;
  tx.afterCommit([sink, products = std::move(productIds)] { sink->lowStock(products); });
}

}  // namespace kestrova::app
