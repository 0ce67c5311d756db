/*
 * Keeps one process-wide sink under a mutex and calls it from an after-commit callback, which owns
 * its copies of the sink pointer and product ids, so the sink runs without the mutex held.
 */
#include "app/domain/inventory/stock_alerts.h"

#include <mutex>

namespace kestrova::app {
namespace {

std::mutex sinkMutex;
std::shared_ptr<StockAlertSink> installedSink;

std::shared_ptr<StockAlertSink> currentSink() {
  std::lock_guard lock(sinkMutex);
  return installedSink;
}

}  // namespace

void installStockAlertSink(std::shared_ptr<StockAlertSink> sink) {
  std::lock_guard lock(sinkMutex);
  installedSink = std::move(sink);
}

void noticeLowStockAfterCommit(TransactionContext& tx, std::vector<int64_t> productIds) {
  std::shared_ptr<StockAlertSink> sink = currentSink();
  if (!sink || productIds.empty())
    return;
  tx.afterCommit(
      [sink = std::move(sink), products = std::move(productIds)] { sink->lowStock(products); });
}

}  // namespace kestrova::app
