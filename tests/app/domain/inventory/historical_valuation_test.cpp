// Stock as of past dates, through the real documents and inventory rules: each cut-off sees only
// the facts dated on or before it, and a shortage still open at the cut-off leaves the cost
// unknown even when a later purchase covers it.
#include "app/domain/inventory/historical_valuation.h"

#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using HistoricalValuationTest = InventoryTest;

std::string describe(const std::vector<HistoricalProductCost>& costs) {
  std::string text;
  for (const HistoricalProductCost& cost : costs)
    text += (text.empty() ? "" : "; ") + std::to_string(static_cast<int>(cost.quantity)) + " " +
            (cost.amountMinor ? std::to_string(*cost.amountMinor) : "unknown");
  return text;
}

TEST_F(HistoricalValuationTest, EachCutOffSeesOnlyItsFacts) {
  bill(10, "2.00", "2024-05-01");
  bill(10, "3.00", "2024-05-02");
  invoice(15, "2024-05-03");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-04-30", ""},
      {"2024-05-01", "10 200000"},
      {"2024-05-02", "20 500000"},
      {"2024-05-03", "5 150000"},
  };
  transaction([&](TransactionContext& tx) {
    for (const auto& [date, expected] : cases)
      EXPECT_EQ(describe(readHistoricalProductCosts(tx, date, {productId_})), expected) << date;
    const Json total = readHistoricalInventoryValuation(tx, "2024-05-02");
    EXPECT_EQ(total.at("byCurrency"), Json::parse(R"([{"currency":"USD","amountMinor":500000}])"));
    EXPECT_EQ(total.at("incompleteIssues"), 0);
  });
}

TEST_F(HistoricalValuationTest, ShortageOpenAtTheCutOffLeavesTheCostUnknown) {
  setShortSales(true);
  invoice(5, "2024-05-01");
  bill(8, "2.00", "2024-05-02");
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(describe(readHistoricalProductCosts(tx, "2024-05-01", {productId_})), "-5 unknown");
    EXPECT_EQ(readHistoricalInventoryValuation(tx, "2024-05-01").at("incompleteIssues"), 1);
    EXPECT_EQ(describe(readHistoricalProductCosts(tx, "2024-05-02", {productId_})), "3 60000");
  });
}

}  // namespace
}  // namespace kestrova::app::testing
