// Stock balance and stock ledger over movements written by a small SQL fixture (the stock module
// that writes them comes later).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/domain/reports/report_error.h"
#include "tests/app/domain/reports/report_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;
using testing::ReportTest;

// Holds the row ids of two products and one location, seeded once per test. The names matter to
// the search test, since only "Rice_5kg" contains an underscore.
class StockReportsTest : public ReportTest {
 protected:
  StockReportsTest() {
    transaction([&](TransactionContext& tx) {
      tea_ = tx.runAsync("INSERT INTO products (sync_id, name) VALUES ('pr-tea', 'Green tea')")
                 .lastInsertRowId;
      rice_ = tx.runAsync("INSERT INTO products (sync_id, name) VALUES ('pr-rice', 'Rice_5kg')")
                  .lastInsertRowId;
      store_ = tx.runAsync(
                     "INSERT INTO locations (sync_id, name, code) VALUES ('loc-a', 'Store', "
                     "'ST')")
                   .lastInsertRowId;
    });
  }

  // Stores one movement in its own transaction. The sign of the quantity gives the direction, so
  // -3 goes out and 5 comes in. The counter is raised before use, giving ev-1, ev-2 and so on, so
  // sync ids do not repeat within a test. The date is bound as given, which lets a test store an
  // impossible one.
  void move(int64_t product, double quantity, const std::string& date,
            const std::string& kind = "manual") {
    transaction([&](TransactionContext& tx) {
      tx.runAsync(
          "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, "
          "event_kind, source_kind, source_event, effective_on) VALUES (?, ?, ?, ?, ?, "
          "'manual', 'manual', ?)",
          {"ev-" + std::to_string(++events_), product, store_, quantity, kind, date});
    });
  }

  int64_t tea_ = 0;
  int64_t rice_ = 0;
  int64_t store_ = 0;
  int events_ = 0;
};

TEST_F(StockReportsTest, BalanceAndLedgerCountOpeningInOutAndRunningBalance) {
  // The January movement lies before the February range, so it becomes the opening 10. Within the
  // range 5 comes in and 3 goes out, giving 10 + 5 - 3 = 12.
  move(tea_, 10, "2024-01-05", "opening_balance");
  move(tea_, -3, "2024-02-10", "sale");
  move(tea_, 5, "2024-02-20", "purchase");
  move(rice_, 4, "2024-02-21", "purchase");
  ReportFilters february;
  february.from = "2024-02-01";
  february.to = "2024-02-29";
  const StandardReport balance = report("inventory-stock", february);
  const std::string tea = "stock-" + std::to_string(tea_) + "-" + std::to_string(store_);
  EXPECT_EQ(balance.page.rows.size(), 2u);
  for (const auto& [column, expected] : std::vector<std::pair<std::string, double>>{
           {"opening", 10}, {"incoming", 5}, {"outgoing", 3}, {"balance", 12}}) {
    // Without this flag the checks would pass silently if no row carried the tea id.
    bool found = false;
    for (const ReportRow& row : balance.page.rows) {
      if (row.id == tea) {
        found = true;
        EXPECT_DOUBLE_EQ(row.values.at(column).get<double>(), expected) << column;
      }
    }
    EXPECT_TRUE(found);
  }

  // The name search is literal: "_" matches Rice_5kg only.
  february.search = "_";
  ASSERT_EQ(report("inventory-stock", february).page.rows.size(), 1u);
  EXPECT_EQ(report("inventory-stock", february).page.rows[0].values.at("label"), "Rice_5kg");
  // The filters are reused below, so a search left set would also narrow the ledger.
  february.search.reset();

  february.productId = tea_;
  const StandardReport ledger = report("inventory-ledger", february);
  // One opening row and two movements: 10, then 10 - 3 = 7, then 7 + 5 = 12. The January movement
  // has no row of its own.
  ASSERT_EQ(ledger.page.rows.size(), 3u);
  EXPECT_EQ(ledger.page.rows[0].emphasis, "opening");
  EXPECT_DOUBLE_EQ(ledger.page.rows[0].values.at("balance").get<double>(), 10);
  EXPECT_DOUBLE_EQ(ledger.page.rows[1].values.at("outgoing").get<double>(), 3);
  EXPECT_DOUBLE_EQ(ledger.page.rows[1].values.at("balance").get<double>(), 7);
  EXPECT_DOUBLE_EQ(ledger.page.rows[2].values.at("balance").get<double>(), 12);

  // A movement with an impossible date stops the stock reports.
  move(rice_, 1, "2024-02-31");
  try {
    // The filters still name tea while the bad movement belongs to rice, so the date check is not
    // limited to the product asked for.
    report("inventory-stock", february);
    ADD_FAILURE() << "ran over a bad movement date";
  } catch (const ReportError& error) {
    EXPECT_EQ(error.code(), kReportInvalidStockDates);
  }
}

}  // namespace
}  // namespace kestrova::app
