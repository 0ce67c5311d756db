// The exact carrying-cost arithmetic and the stock order keys.
#include <gtest/gtest.h>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/stock_order.h"

namespace kestrova::app {
namespace {

TEST(CostArithmeticTest, TakesRoundedSharesThatLeaveTheRestForTheLastTake) {
  EXPECT_EQ(takeInventoryCost(10000, 1, 3), 3333);
  EXPECT_EQ(takeInventoryCost(6667, 2, 2), 6667);
  EXPECT_EQ(takeInventoryCost(10000, 2, 3), 6667);  // half away from zero
  EXPECT_EQ(takeInventoryCost(5, 0.1, 0.2), 3);     // exact on the decimal values
  EXPECT_EQ(takeInventoryCost(0, 1, 4), 0);
  for (const auto& [cost, taken, remaining] :
       {std::tuple{-1LL, 1.0, 2.0}, {10LL, 3.0, 2.0}, {10LL, 1.0, 0.0}, {10LL, -1.0, 2.0}})
    EXPECT_THROW(takeInventoryCost(cost, taken, remaining), InventoryAccountingError);
}

TEST(CostArithmeticTest, CumulativeSharesAddUpToTheTotal) {
  int64_t sum = 0;
  for (int i = 1; i <= 3; ++i)
    sum += allocateInventoryAmount(10000, i - 1, i, 3);
  EXPECT_EQ(sum, 10000);
  EXPECT_EQ(subtractQuantity(0.3, 0.1 + 0.2), 0);
  EXPECT_NE(subtractQuantity(0.3, 0.2), 0);
  // Differences are those of the decimals (binary numbers give 0.19999999999999998 and
  // 0.09999999999999964).
  EXPECT_EQ(subtractQuantity(0.3, 0.1), 0.2);
  EXPECT_EQ(subtractQuantity(10, 9.9), 0.1);
}

TEST(StockOrderTest, OrdersOpeningThenDateThenTimeThenPriority) {
  auto key = [](std::string kind, double quantity, std::string date,
                std::optional<std::string> instant = std::nullopt) {
    return stockSortKey(
        {std::move(kind), quantity, false, std::move(date), std::move(instant), rowOrderKey(1)});
  };
  // Opening stock comes first whatever its date.
  EXPECT_LT(key("opening_balance", 1, "2025-01-01"), key("purchase", 1, "2024-01-01"));
  // A timed fact comes before a date-only one of the same day, whatever their priorities.
  EXPECT_LT(key("manual", 1, "2024-05-01", "2024-05-01T23:00:00.000Z"),
            key("purchase", 1, "2024-05-01"));
  // Purchases before sales, sales before manual issues.
  EXPECT_LT(key("purchase", 1, "2024-05-01"), key("sale", -1, "2024-05-01"));
  EXPECT_LT(key("sale", -1, "2024-05-01"), key("manual", -1, "2024-05-01"));
  // A named-invoice return comes after the day's sales.
  EXPECT_GT(stockSortKey({"sale_return", 1, true, "2024-05-01", std::nullopt, rowOrderKey(1)}),
            key("sale", -1, "2024-05-01"));
}

}  // namespace
}  // namespace kestrova::app
