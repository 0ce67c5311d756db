// Stock quantities through the real documents, valuation, product reading and stock reports: a
// run of small sales that empties (or nearly empties) the stock leaves exactly what the decimals
// say, with no sliver on hand, no pending cost and every unit costed.
#include <ostream>
#include <vector>

#include "app/domain/catalog/products.h"
#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/domain/reports/standard_reports.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

struct StockSequence {
  const char* name;
  std::vector<double> receipts;  // bills at 1.00 a unit on 2024-05-01
  int sales = 0;                 // invoices of saleQuantity each on 2024-05-02
  double saleQuantity = 0;
  double onHand = 0;     // exactly what is left
  const char* printed;   // the balance as the stock reports print it
  const char* soldText;  // the outgoing total as the stock balance prints it
};

void PrintTo(const StockSequence& sequence, std::ostream* out) {
  *out << sequence.name;
}

class StockQuantityTest : public InventoryTest,
                          public ::testing::WithParamInterface<StockSequence> {
 protected:
  StandardReport stockReport(const std::string& key) {
    ReportRequest request;
    request.filters.from = "2024-05-01";
    request.filters.to = "2024-05-31";
    request.filters.productId = productId_;
    ReportOptions options;
    options.today = "2024-05-31";
    options.complete = true;
    StandardReport result;
    transaction(
        [&](TransactionContext& tx) { result = getStandardReport(tx, key, request, options); });
    return result;
  }

  std::vector<double> openLayerQuantities() {
    std::vector<double> quantities;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT remaining_qty FROM inventory_receipt_layers WHERE remaining_qty != 0 "
               "ORDER BY id"))
        quantities.push_back(row.at("remaining_qty").get<double>());
    });
    return quantities;
  }

  int64_t count(const std::string& sql) {
    int64_t n = 0;
    transaction([&](TransactionContext& tx) { n = integerMember(*tx.getFirstAsync(sql), "n"); });
    return n;
  }
};

TEST_P(StockQuantityTest, SmallSalesLeaveExactlyTheDecimalRest) {
  const StockSequence& sequence = GetParam();
  double received = 0;
  for (double quantity : sequence.receipts) {
    bill(quantity, "1.00", "2024-05-01");
    received += quantity;
  }
  for (int i = 0; i < sequence.sales; ++i)
    invoice(sequence.saleQuantity, "2024-05-02");

  // On hand: the open layers hold exactly the rest, and nothing is pending.
  EXPECT_EQ(openLayerQuantities(),
            sequence.onHand == 0 ? std::vector<double>{} : std::vector<double>{sequence.onHand});
  EXPECT_EQ(count("SELECT count(*) AS n FROM inventory_unresolved_issues"), 0);
  // Every unit sold is costed at 1.00, and what is left carries the rest of the cost.
  const int64_t onHandCost = static_cast<int64_t>(sequence.onHand * 10 + 0.5) * 1000;
  EXPECT_EQ(remainingCost(), onHandCost);
  int64_t issued = 0;
  for (int64_t id = 1; id <= sequence.sales; ++id)
    issued += issuedCost("invoice", id);
  EXPECT_EQ(issued + onHandCost, static_cast<int64_t>(received * 10 + 0.5) * 1000);

  // The product's balance, the draft stock check and both stock reports say the same.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(findProduct(tx, productId_)->at("balance").get<double>(), sequence.onHand);
    const Json check = draftInvoiceStockCheck(tx, {{productId_, 1}}, mainLocation_, "2024-05-03");
    EXPECT_EQ(check.at(0).at("availableQuantity").get<double>(), sequence.onHand);
    // The valuation as of the day: the quantity on hand and its exact cost (a place with no
    // stock left has no row).
    const std::vector<HistoricalProductCost> historical =
        readHistoricalProductCosts(tx, "2024-05-02", {productId_});
    ASSERT_EQ(historical.size(), sequence.onHand == 0 ? 0u : 1u);
    if (!historical.empty()) {
      EXPECT_EQ(historical[0].quantity, sequence.onHand);
      EXPECT_EQ(historical[0].amountMinor, std::optional<int64_t>(onHandCost));
    }
  });
  const StandardReport balance = stockReport("inventory-stock");
  ASSERT_EQ(balance.page.rows.size(), 1u);
  EXPECT_EQ(balance.page.rows[0].values.at("balance").dump(), sequence.printed);
  EXPECT_EQ(balance.page.rows[0].values.at("outgoing").dump(), sequence.soldText);
  const StandardReport ledger = stockReport("inventory-ledger");
  ASSERT_FALSE(ledger.page.rows.empty());
  EXPECT_EQ(ledger.page.rows.back().values.at("balance").dump(), sequence.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StockQuantityTest,
    ::testing::Values(
        StockSequence{"HundredSalesOfATenthFromTen", {10}, 100, 0.1, 0, "0", "10"},
        StockSequence{"TwentySalesOfATenthFromTwo", {2}, 20, 0.1, 0, "0", "2"},
        StockSequence{"ThreeTenthsFromATenthAndTwoTenths", {0.1, 0.2}, 3, 0.1, 0, "0", "0.3"},
        StockSequence{"TenSalesOfThreeTenthsFromThreePointThree", {3.3}, 10, 0.3, 0.3, "0.3", "3"}),
    [](const ::testing::TestParamInfo<StockSequence>& info) { return info.param.name; });

using DocumentStockQuantityTest = InventoryTest;

TEST_F(DocumentStockQuantityTest, LinesOfOneProductAddUpToTheirDecimalSum) {
  bill(0.3, "1.00", "2024-05-01");
  submit(DocumentKind::Invoice, {{"partyId", partyId_},
                                 {"currency", "USD"},
                                 {"issuedAt", "2024-05-02"},
                                 {"items", Json::array({{{"name", "Goods"},
                                                         {"productId", productId_},
                                                         {"quantity", 0.1},
                                                         {"unitPrice", "9.00"}},
                                                        {{"name", "Goods"},
                                                         {"productId", productId_},
                                                         {"quantity", 0.2},
                                                         {"unitPrice", "9.00"}}})}});
  transaction([&](TransactionContext& tx) {
    // One movement of exactly 0.3 out (not 0.30000000000000004), which empties the stock.
    const std::vector<Json> out = tx.getAllAsync(
        "SELECT quantity FROM inventory_events WHERE source_kind = 'invoice' AND "
        "archived_at IS NULL");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("quantity").get<double>(), -0.3);
    EXPECT_EQ(findProduct(tx, productId_)->at("balance").get<double>(), 0);
  });
  EXPECT_EQ(issuedCost("invoice", 1), 3000);
  EXPECT_EQ(remainingCost(), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
