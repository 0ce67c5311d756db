// Stock reconciliation documents on a real workspace database: opening stock posted as opening
// movements (and cancelled while nothing else moved), counted corrections posted as adjustments
// against the stock of the date, and the refusals that leave nothing written. The ledger audit
// runs after every scenario, and the stored valuation must equal a full replay.
#include "app/domain/inventory/stock_reconciliations.h"

#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

class StockReconciliationTest : public InventoryTest {
 protected:
  ReconciliationInput document(const std::string& purpose,
                               std::vector<ReconciliationLineInput> lines,
                               const std::string& date = "2024-01-01") {
    ReconciliationInput input;
    input.effectiveOn = date;
    input.purpose = purpose;
    input.lines = std::move(lines);
    return input;
  }

  int64_t saveAndPost(TransactionContext& tx, const ReconciliationInput& input) {
    const int64_t id = integerMember(saveStockReconciliation(tx, fixture_.services, input), "id");
    postStockReconciliation(tx, fixture_.services, id);
    return id;
  }

  int64_t saveAndPost(const ReconciliationInput& input) {
    int64_t id = 0;
    transaction([&](TransactionContext& tx) { id = saveAndPost(tx, input); });
    return id;
  }

  std::string failure(const std::function<void(TransactionContext&)>& work) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        work(tx);
        throw std::runtime_error("rollback");
      });
    } catch (const AppError& error) {
      code = error.code();
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()) != "rollback")
        throw;
    }
    return code;
  }

  int64_t liveMovements() {
    int64_t count = 0;
    transaction([&](TransactionContext& tx) {
      count = integerMember(*tx.getFirstAsync("SELECT count(*) AS n FROM inventory_events WHERE "
                                              "archived_at IS NULL"),
                            "n");
    });
    return count;
  }
};

TEST_F(StockReconciliationTest, OpeningStockPostsAndCancelsOnlyBeforeActivity) {
  const int64_t id =
      saveAndPost(document("opening_stock", {{productId_, mainLocation_, 10, 20000}}));
  EXPECT_EQ(remainingQuantity(), 10);
  EXPECT_EQ(remainingCost(), 200000);
  EXPECT_EQ(inventoryJournal("product", productId_),
            (std::vector<std::string>{"receipt debit chart:general-trading:inventory 200000",
                                      "receipt credit opening_balance_equity 200000"}));
  // A second opening for the pair is refused.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              saveAndPost(tx, document("opening_stock", {{productId_, mainLocation_, 1, 0}}));
            }),
            "existing_activity");
  // Cancelling withdraws the movement while nothing else moved the stock...
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(
        textMember(cancelStockReconciliation(tx, fixture_.services, id, "typed twice"), "status"),
        "cancelled");
  });
  EXPECT_EQ(remainingQuantity(), 0);
  EXPECT_EQ(liveMovements(), 0);
  // ...and is refused once a sale followed.
  const int64_t again =
      saveAndPost(document("opening_stock", {{productId_, mainLocation_, 10, 20000}}));
  invoice(1, "2024-01-05");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              cancelStockReconciliation(tx, fixture_.services, again, "late");
            }),
            "cancellation_after_activity");
}

TEST_F(StockReconciliationTest, CountedCorrectionsAdjustAgainstTheStockOfTheDate) {
  const int64_t water = newProduct("Water");
  saveAndPost(document("opening_stock",
                       {{productId_, mainLocation_, 10, 20000}, {water, mainLocation_, 5, 10000}}));
  const int64_t id = saveAndPost(document(
      "stock_reconciliation",
      {{productId_, mainLocation_, 12, 30000}, {water, mainLocation_, 2, -1}}, "2024-02-01"));
  EXPECT_EQ(remainingQuantity(), 12);
  EXPECT_EQ(remainingCost(), 200000 + 60000);
  EXPECT_EQ(remainingQuantity(water), 2);
  EXPECT_EQ(remainingCost(water), 20000);
  transaction([&](TransactionContext& tx) {
    const Json found = findStockReconciliation(tx, id);
    EXPECT_EQ(found.at("lines").at(0).at("expected_quantity"), 10);
    EXPECT_EQ(found.at("lines").at(1).at("expected_quantity"), 5);
    EXPECT_EQ(found.at("status"), "posted");
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              cancelStockReconciliation(tx, fixture_.services, id, "no");
            }),
            "count_immutable");
}

TEST_F(StockReconciliationTest, RefusalsLeaveNothingWritten) {
  saveAndPost(document("opening_stock", {{productId_, mainLocation_, 10, 20000}}));
  struct Case {
    const char* name;
    ReconciliationInput input;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no lines", document("stock_reconciliation", {}), "lines_required"},
      {"opening without quantity", document("opening_stock", {{productId_, mainLocation_, 0, 0}}),
       "invalid_line"},
      {"opening without cost", document("opening_stock", {{productId_, mainLocation_, 1, -1}}),
       "invalid_line"},
      {"unknown product", document("opening_stock", {{999999, mainLocation_, 1, 0}}),
       "invalid_line"},
      {"negative count", document("stock_reconciliation", {{productId_, mainLocation_, -1, 0}}),
       "invalid_line"},
      {"pair twice",
       document("stock_reconciliation",
                {{productId_, mainLocation_, 1, 0}, {productId_, mainLocation_, 2, 0}}),
       "duplicate_pair"},
      {"gain without cost", document("stock_reconciliation", {{productId_, mainLocation_, 11, -1}}),
       "gain_cost_required"},
      {"not a date",
       document("stock_reconciliation", {{productId_, mainLocation_, 1, 0}}, "2024-13-01"),
       "invalid_date"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&](TransactionContext& tx) { saveAndPost(tx, c.input); }), c.code) << c.name;
  EXPECT_EQ(liveMovements(), 1);
  transaction([&](TransactionContext& tx) { EXPECT_EQ(listStockReconciliations(tx).size(), 1u); });
}

}  // namespace
}  // namespace kestrova::app::testing
