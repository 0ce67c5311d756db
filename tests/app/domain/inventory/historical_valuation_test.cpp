// Stock as of past dates, through the real documents and inventory rules: each cut-off sees only
// the facts dated on or before it, and a shortage still open at the cut-off leaves the cost
// unknown even when a later purchase covers it; documents that should have moved stock but left no
// movement are counted as uncertain.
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

// A bill submitted with no stock behind the documents (as an older version could) holds a tracked
// product without a movement: the valuation cannot tell whether it belongs, until a frozen setting
// says it never moved stock. Documents with their movements, and documents after the cut-off, are
// certain.
TEST_F(HistoricalValuationTest, DocumentsWithoutTheirMovementsAreUncertain) {
  bill(10, "2.00", "2024-05-01");
  collaborators_.stock = nullptr;
  const Json unmoved = bill(4, "2.00", "2024-05-02");
  bill(4, "2.00", "2024-05-09");
  collaborators_.stock = &stock_;
  const auto uncertain = [&](const std::string& date) {
    int64_t count = -1;
    transaction([&](TransactionContext& tx) {
      count = readHistoricalInventoryValuation(tx, date).at("uncertainEligibility").get<int64_t>();
    });
    return count;
  };
  EXPECT_EQ(uncertain("2024-05-01"), 0);
  EXPECT_EQ(uncertain("2024-05-02"), 1);
  EXPECT_EQ(uncertain("2024-05-09"), 2);
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO legacy_document_stock (source_kind, source_id, product_id, tracked) "
        "VALUES ('bill', ?, ?, 0)",
        {unmoved.at("id"), productId_});
  });
  EXPECT_EQ(uncertain("2024-05-02"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
