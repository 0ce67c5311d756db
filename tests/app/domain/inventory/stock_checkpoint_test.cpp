// Backdated facts replayed from a checkpoint: a change after the first checkpoint resumes there
// (the rows before it keep their ids), one before every checkpoint replays in full, and a return
// naming an invoice older than the latest checkpoint reaches back to a checkpoint before it;
// products linked by production keep checkpoints of their group and resume together. After every
// scenario the stored valuation must equal a full replay (InventoryTest's tear-down).
#include "app/domain/inventory/stock_checkpoints.h"

#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

class StockCheckpointTest : public InventoryTest {
 protected:
  StockCheckpointTest() { setReplayCheckpointInterval(3); }
  ~StockCheckpointTest() override { setReplayCheckpointInterval(256); }

  // Twelve days of alternating purchases and sales, a fact every other day of May.
  void history() {
    for (int day = 1; day <= 23; day += 4) {
      bill(4, "2.00", date(day));
      invoices_.push_back(invoice(3, date(day + 2)));
    }
  }

  static std::string date(int day) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-05-%02d", day);
    return text;
  }

  // A manual receipt of 1 unit dated day, re-valued as a document save would.
  RevaluationOutcome backdate(int day) {
    RevaluationOutcome outcome;
    transaction([&](TransactionContext& tx) {
      NewMovement m;
      m.syncId = "iev-back-" + std::to_string(day);
      m.productId = productId_;
      m.locationId = mainLocation_;
      m.quantity = 1;
      m.eventKind = "manual";
      m.sourceKind = "manual";
      m.sourceEvent = "manual";
      m.baseTotalCostMinor = 50000;
      m.baseCurrency = "USD";
      m.effectiveOn = date(day);
      const WrittenMovement written = insertMovement(tx, m);
      RevaluationRequest request;
      request.productIds = {productId_};
      request.newEventIds = {written.id};
      outcome = revalueProducts(tx, request);
    });
    return outcome;
  }

  int64_t checkpoints() { return scalar("SELECT count(*) FROM inventory_replay_checkpoints"); }

  std::vector<Json> invoices_;
};

TEST_F(StockCheckpointTest, BackdatedFactResumesFromTheCheckpointBeforeIt) {
  history();
  ASSERT_GT(checkpoints(), 1);
  const int64_t firstLayer = scalar("SELECT min(id) FROM inventory_receipt_layers");
  const RevaluationOutcome outcome = backdate(20);
  ASSERT_TRUE(outcome.resumedFrom.has_value());
  EXPECT_LT(*outcome.resumedFrom, "1|2024-05-20");
  EXPECT_FALSE(outcome.appended);
  // The rows before the checkpoint were kept, not rewritten.
  EXPECT_EQ(scalar("SELECT min(id) FROM inventory_receipt_layers"), firstLayer);
  EXPECT_GT(checkpoints(), 1);
}

TEST_F(StockCheckpointTest, ChangeBeforeEveryCheckpointReplaysInFull) {
  history();
  const RevaluationOutcome outcome = backdate(1);
  EXPECT_FALSE(outcome.resumedFrom.has_value());
  EXPECT_GT(checkpoints(), 1);  // the full replay keeps new ones
}

TEST_F(StockCheckpointTest, ReturnOfAnOlderInvoiceReachesBackBeforeIt) {
  history();
  // The return names the invoice of May 15th, older than the last checkpoints: the replay must
  // resume from a checkpoint before that invoice, since it restores the invoice's allocations.
  creditNote(invoices_.at(3), 1, "2024-05-26");
  const RevaluationOutcome outcome = backdate(24);
  ASSERT_TRUE(outcome.resumedFrom.has_value());
  EXPECT_LT(*outcome.resumedFrom, "1|2024-05-15");
}

TEST_F(StockCheckpointTest, ProductsLinkedByProductionResumeTogether) {
  const int64_t flour = newProduct("Flour");
  int64_t recipe = 0;
  transaction([&](TransactionContext& tx) {
    recipe = saveRecipe(tx, fixture_.services, {productId_, 1, "batch", {{flour, 2}}})
                 .at("id")
                 .get<int64_t>();
  });
  for (int day = 1; day <= 21; day += 5) {
    bill(4, "1.00", date(day), flour);
    produce(recipe, 2, date(day + 1));
    invoice(1, date(day + 2));
  }
  // Each product of the group holds the group's checkpoints.
  EXPECT_GT(
      scalar("SELECT count(*) FROM inventory_replay_checkpoints WHERE product_id = ?", {flour}), 0);
  EXPECT_EQ(
      scalar("SELECT count(*) FROM inventory_replay_checkpoints WHERE product_id = ?", {flour}),
      scalar("SELECT count(*) FROM inventory_replay_checkpoints WHERE product_id = ?",
             {productId_}));
  // A flour receipt dated before the last productions changes what the bread after it cost: the
  // two resume together from a checkpoint before it.
  RevaluationOutcome outcome;
  transaction([&](TransactionContext& tx) {
    NewMovement m;
    m.syncId = "iev-flour-back";
    m.productId = flour;
    m.locationId = mainLocation_;
    m.quantity = 1;
    m.eventKind = "manual";
    m.sourceKind = "manual";
    m.sourceEvent = "manual";
    m.baseTotalCostMinor = 90000;
    m.baseCurrency = "USD";
    m.effectiveOn = date(15);
    const WrittenMovement written = insertMovement(tx, m);
    RevaluationRequest request;
    request.productIds = {flour};
    request.newEventIds = {written.id};
    outcome = revalueProducts(tx, request);
  });
  ASSERT_TRUE(outcome.resumedFrom.has_value());
  EXPECT_LT(*outcome.resumedFrom, "1|2024-05-15");
  EXPECT_GT(*outcome.resumedFrom, "1|2024-05-01");
  EXPECT_EQ(outcome.productIds, (std::set<int64_t>{productId_, flour}));
}

}  // namespace
}  // namespace kestrova::app::testing
