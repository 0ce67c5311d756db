// Transfers, purchase receipts, recipes and production through the real rules on a real
// workspace database, with the ledger audit and the replay check after every scenario.
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/purchase_receipts.h"
#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_transfers.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

class StockOperationsTest : public InventoryTest {
 protected:
  // Creates the draft and posts it in one transaction, handing over the revision read just after
  // creation, so the draft cannot have changed in between. The posted row is returned with its
  // lines, whose cost snapshots the scenarios read.
  Json post(const TransferInput& input) {
    Json posted;
    transaction([&](TransactionContext& tx) {
      const Json draft = createInventoryTransfer(tx, fixture_.services, input);
      posted = postInventoryTransfer(tx, fixture_.services, draft.at("id").get<int64_t>(),
                                     inventoryTransferRevision(tx, draft.at("id")));
    });
    return posted;
  }

  // Returns "code: message" for a refused operation and an empty string when nothing was thrown,
  // so an operation that wrongly succeeds fails the caller's comparison. Errors that are not an
  // AppError pass through and fail the test.
  std::string failure(const std::function<void(TransactionContext&)>& work) {
    try {
      // The try encloses the whole transaction, so the error leaves it before becoming text.
      // Catching inside the work would hide the failure from the transaction.
      transaction(work);
    } catch (const AppError& error) {
      return error.code() + ": " + error.what();
    }
    return "";
  }

  double balance(int64_t location, int64_t product = 0) {
    double quantity = 0;
    transaction([&](TransactionContext& tx) {
      quantity = stockBalance(tx, product ? product : productId_, location).toNumber();
    });
    return quantity;
  }
};

// The transfer of 5 spans two layers: all 3 units at 20000 and 2 of the 4 at 30000, which gives
// 60000 + 60000 = 120000, or 24000 a unit.
TEST_F(StockOperationsTest, TransferTakesTheSourceLayersAndCancelIsGuarded) {
  const int64_t annex = newLocation("Annex");
  bill(3, "2.00", "2024-05-01");
  bill(4, "3.00", "2024-05-02");
  const Json transfer = post({mainLocation_, annex, "2024-05-03", std::nullopt, {{productId_, 5}}});
  const Json& line = transfer.at("lines").at(0);
  EXPECT_EQ(transfer.at("status"), "posted");
  EXPECT_EQ(line.at("total_cost_snapshot_minor"), 120000);
  EXPECT_EQ(line.at("unit_cost_snapshot_minor"), 24000);
  // The breakdown keeps one entry for each source layer, oldest first, rather than a single
  // averaged one.
  ASSERT_EQ(line.at("cost_breakdown").size(), 2u);
  EXPECT_EQ(line.at("cost_breakdown").at(0).at("quantity"), 3);
  EXPECT_EQ(line.at("cost_breakdown").at(0).at("unitCost"), 20000);
  EXPECT_EQ(line.at("cost_breakdown").at(1).at("quantity"), 2);
  EXPECT_EQ(line.at("cost_breakdown").at(1).at("unitCost"), 30000);
  EXPECT_DOUBLE_EQ(balance(annex), 5);
  // The destination's layers carry the source's cost; a sale there is costed from them.
  const Json sale = invoice(1, "2024-05-04", 0, annex);
  // The sale costs 20000, the price of the oldest layer carried over, and not the 24000 average
  // shown on the transfer line.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 20000);
  // Transfers move value between locations and post no inventory journal of their own.
  EXPECT_THAT(inventoryJournal("inventory_transfer", transfer.at("id")), ::testing::IsEmpty());
  // The sale above took one of the five units in the annex, so there is no longer a full quantity
  // to send back.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              cancelInventoryTransfer(tx, fixture_.services, transfer.at("id"));
            }),
            "destination_consumed: Transfer cannot be cancelled because destination stock has "
            "already been consumed");
  // The refused cancellation must leave no trace, so the status is read again in a fresh
  // transaction.
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(textMember(*findInventoryTransfer(tx, transfer.at("id")), "status"), "posted");
  });
}

// Nothing is sold from the annex here, so the cancellation is allowed. The 2 units return at 20000
// each and join the 1 left behind: 3 units worth 60000, the same as before the transfer.
TEST_F(StockOperationsTest, CancelledTransferBringsTheStockBackAtItsCost) {
  const int64_t annex = newLocation("Annex");
  bill(3, "2.00", "2024-05-01");
  const Json transfer = post({mainLocation_, annex, "2024-05-03", std::nullopt, {{productId_, 2}}});
  Json cancelled;
  transaction([&](TransactionContext& tx) {
    cancelled = cancelInventoryTransfer(tx, fixture_.services, transfer.at("id"));
  });
  EXPECT_EQ(cancelled.at("status"), "cancelled");
  EXPECT_DOUBLE_EQ(balance(annex), 0);
  EXPECT_DOUBLE_EQ(balance(mainLocation_), 3);
  EXPECT_EQ(remainingCost(), 60000);
}

TEST_F(StockOperationsTest, TransferDraftsAreCheckedAndShortTransfersRefused) {
  const int64_t annex = newLocation("Annex");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createInventoryTransfer(
                  tx, fixture_.services,
                  {annex, annex, "2024-05-01", std::nullopt, {{productId_, 1}}});
            }),
            "same_location: Transfer source and destination locations must be different");
  // Lines with a zero or negative quantity do not count as lines. With both of them dropped the
  // transfer is empty, and that is the error reported.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createInventoryTransfer(tx, fixture_.services,
                                      {mainLocation_,
                                       annex,
                                       "2024-05-01",
                                       std::nullopt,
                                       {{productId_, 0}, {productId_, -2}}});
            }),
            "lines_required: Transfer requires at least one line");
  bill(1, "2.00", "2024-05-01");
  // Creating the draft does not check stock, so asking for 2 with 1 on hand is refused only at
  // posting. The message names both the product and its id.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              const Json draft = createInventoryTransfer(
                  tx, fixture_.services,
                  {mainLocation_, annex, "2024-05-02", std::nullopt, {{productId_, 2}}});
              postInventoryTransfer(tx, fixture_.services, draft.at("id").get<int64_t>());
            }),
            "insufficient_valued_stock: Insufficient valued stock for product Tea (id " +
                std::to_string(productId_) + ")");
  EXPECT_DOUBLE_EQ(balance(annex), 0);
}

// The recipe makes 2 bread from 3 flour, so an entry for 4 bread needs 3 × 4 ÷ 2 = 6 flour. That
// leaves 4 of the 10 bought.
TEST_F(StockOperationsTest, ProductionConsumesScaledComponentsAndCostsTheOutput) {
  const int64_t flour = newProduct("Flour");
  const int64_t bread = productId_;
  bill(10, "1.00", "2024-05-01", flour);
  Json entry;
  transaction([&](TransactionContext& tx) {
    const Json recipe = saveRecipe(tx, fixture_.services, {bread, 2, "batch", {{flour, 3}}});
    const Json draft =
        saveProductionEntry(tx, fixture_.services, {recipe.at("id").get<int64_t>(), {}, 4});
    EXPECT_DOUBLE_EQ(draft.at("components").at(0).at("quantity").get<double>(), 6);
    // The revision comes from the draft just saved, tying the posting to the quantities checked
    // above.
    entry = postProductionEntry(tx, fixture_.services, draft.at("id").get<int64_t>(),
                                textMember(draft, "revision"));
  });
  EXPECT_EQ(entry.at("status"), "posted");
  EXPECT_DOUBLE_EQ(balance(mainLocation_, flour), 4);
  EXPECT_DOUBLE_EQ(balance(mainLocation_, bread), 4);
  // Output takes its whole cost from what it consumed: 6 flour at 10000 each makes 60000 for the 4
  // bread.
  EXPECT_EQ(remainingCost(bread), 60000);  // the six units of flour
  // Products linked by production are valued together, over every link.
  transaction([&](TransactionContext& tx) {
    // Starting from the component alone must also find the product made from it, because a change
    // in the flour's cost changes the bread's.
    EXPECT_EQ(productionClosure(tx, {flour}), (std::set<int64_t>{bread, flour}));
  });
}

// No flour was ever bought and short sales are off, so posting must fail. The error names the
// component that is short, not the product being made.
TEST_F(StockOperationsTest, ProductionShortOfAComponentNamesIt) {
  const int64_t flour = newProduct("Flour");
  setShortSales(false);
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              const Json recipe =
                  saveRecipe(tx, fixture_.services, {productId_, 1, "batch", {{flour, 1}}});
              const Json draft = saveProductionEntry(tx, fixture_.services,
                                                     {recipe.at("id").get<int64_t>(), {}, 1});
              postProductionEntry(tx, fixture_.services, draft.at("id").get<int64_t>());
            }),
            "manufacturing.insufficientStock: Insufficient stock for Flour.");
}

TEST_F(StockOperationsTest, RecipesAreChecked) {
  const int64_t flour = newProduct("Flour");
  // In order: a product that is its own component, the same component listed twice, an output
  // quantity of zero, and an at-sale recipe for a product that still tracks stock. Only the code
  // before the colon is compared, so the wording may change.
  const std::vector<std::pair<RecipeInput, std::string>> cases = {
      {{productId_, 1, "batch", {{productId_, 1}}}, "manufacturing.invalidComponents"},
      {{productId_, 1, "batch", {{flour, 1}, {flour, 2}}}, "manufacturing.invalidComponents"},
      {{productId_, 0, "batch", {{flour, 1}}}, "manufacturing.invalidComponents"},
      {{productId_, 1, "at_sale", {{flour, 1}}}, "manufacturing.saleOutputMustNotTrack"},
  };
  for (const auto& [input, code] : cases) {
    SCOPED_TRACE(code);
    EXPECT_THAT(failure([&](TransactionContext& tx) { saveRecipe(tx, fixture_.services, input); }),
                ::testing::StartsWith(code + ":"));
  }
}

TEST_F(StockOperationsTest, AtSaleRecipeSalesConsumeTheirComponents) {
  const int64_t flour = newProduct("Flour");
  const int64_t cake = newProduct("Cake");
  transaction([&](TransactionContext& tx) {
    // Tracking has to be off before the recipe is saved, since an at-sale recipe is refused for an
    // output that tracks inventory.
    tx.runAsync("UPDATE products SET track_inventory = 0 WHERE id = ?", {cake});
    saveRecipe(tx, fixture_.services, {cake, 3, "at_sale", {{flour, 1}}});
  });
  bill(5, "3.00", "2024-05-01", flour);
  const Json sale = invoice(2, "2024-05-02", cake);
  // 1 × 2 ÷ 3 of the flour, exactly.
  EXPECT_NEAR(balance(mainLocation_, flour), 5 - 2.0 / 3.0, 1e-12);
  // Two thirds of a flour unit at 30000 is 20000. The cost is recorded under the invoice even
  // though the product sold holds no stock itself.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 20000);
}

// A return is worked out from the components stored with the sale, not from the recipe as it
// stands now. The recipe is changed between the two so that the results differ: 2 flour come back
// for one cake, where the new recipe would give 5.
TEST_F(StockOperationsTest, ReturnedAtSaleProductsBringBackWhatTheSaleConsumed) {
  const int64_t flour = newProduct("Flour");
  const int64_t cake = newProduct("Cake");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET track_inventory = 0 WHERE id = ?", {cake});
    saveRecipe(tx, fixture_.services, {cake, 1, "at_sale", {{flour, 2}}}, std::nullopt);
  });
  bill(10, "3.00", "2024-05-01", flour);
  const Json sale = invoice(3, "2024-05-02", cake);  // 6 flour
  // The recipe changes afterwards; a return still brings back what the sale consumed.
  transaction([&](TransactionContext& tx) {
    const int64_t recipe = integerMember(
        *tx.getFirstAsync("SELECT id FROM recipes WHERE product_id = ?", {cake}), "id");
    // Passing the existing id updates that recipe in place instead of adding another for the cake.
    saveRecipe(tx, fixture_.services, {cake, 1, "at_sale", {{flour, 5}}}, recipe);
  });
  creditNote(sale, 1, "2024-05-03");
  EXPECT_DOUBLE_EQ(balance(mainLocation_, flour), 10 - 6 + 2);
  // The return stores its own component row, linked to the credit note line, with the quantity
  // brought back.
  EXPECT_EQ(scalar("SELECT count(*) FROM sale_recipe_components WHERE credit_note_item_id IS "
                   "NOT NULL AND quantity = 2"),
            1);
  // Two more were sold and may come back; a third may not.
  EXPECT_THAT(
      failure([&](TransactionContext& tx) {
        // Three cakes were sold and one is already back, so asking for 3 exceeds the 2 still
        // returnable.
        createSubmittedDocument(
            tx, DocumentKind::CreditNote,
            {{"partyId", partyId_},
             {"currency", "USD"},
             {"issuedAt", "2024-05-04"},
             {"sourceInvoiceId", sale.at("id")},
             {"items", Json::array({{{"name", "Cake"},
                                     {"productId", cake},
                                     {"sourceInvoiceItemId", sale.at("items").at(0).at("id")},
                                     {"quantity", 3},
                                     {"unitPrice", "9.00"}}})}},
            fixture_.services, collaborators_);
      }),
      ::testing::HasSubstr("returnQuantity"));
  // The refused return moved nothing: the balance is still the 6 from 10 - 6 + 2.
  EXPECT_DOUBLE_EQ(balance(mainLocation_, flour), 6);
}

// Tracking is recorded for each document and product at submission, so switching it off later
// affects new documents only.
TEST_F(StockOperationsTest, DocumentsKeepTheTrackingTheyWereSubmittedUnder) {
  const Json early = bill(4, "2.00", "2024-05-01");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET track_inventory = 0 WHERE id = ?", {productId_});
  });
  // The early bill keeps its tracked mark of 1 although the product itself is now untracked.
  EXPECT_EQ(scalar("SELECT tracked FROM legacy_document_stock WHERE source_kind = 'bill' AND "
                   "source_id = ? AND product_id = ?",
                   {early.at("id"), productId_}),
            1);
  bill(3, "2.00", "2024-05-02");  // submitted untracked: no movement
  EXPECT_DOUBLE_EQ(balance(mainLocation_), 4);
  // Posting the early bill's stock again (as its amendment would) still moves the stock.
  transaction([&](TransactionContext& tx) {
    // This repeats the early bill's own line: the same item id, 4 units at 20000, 80000 in all.
    // The source kind and document id are what tie it to the movement already stored.
    DocumentStockRequest request;
    request.sourceKind = "bill";
    request.documentId = early.at("id");
    request.documentSyncId = textMember(early, "sync_id");
    request.locationId = mainLocation_;
    request.currency = request.baseCurrency = "USD";
    request.issuedAt = request.businessDate = "2024-05-01";
    request.lines = {{early.at("items").at(0).at("id"), productId_, std::nullopt, "4", 20000, 80000,
                      std::nullopt, std::nullopt, std::nullopt}};
    stock_.postMovements(tx, request);
  });
  // Posting again must not add to the first posting: the balance stays 4 rather than 8, and a
  // single unarchived event remains.
  EXPECT_DOUBLE_EQ(balance(mainLocation_), 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_events WHERE archived_at IS NULL"), 1);
}

// Submitting the receipt brings in 4 units at 25000, 100000 in all, before any bill exists.
TEST_F(StockOperationsTest, ReceiptMovesStockAndItsBillIsMadeOnce) {
  Json receipt;
  transaction([&](TransactionContext& tx) {
    const Json draft = savePurchaseReceipt(
        tx, fixture_.services,
        {"GRN-1", partyId_, mainLocation_, "2024-05-01", "USD", {{productId_, 4, "2.50"}}});
    receipt = submitPurchaseReceipt(tx, fixture_.services, draft.at("id").get<int64_t>(),
                                    textMember(draft, "revision"));
  });
  EXPECT_EQ(receipt.at("state"), "submitted");
  EXPECT_EQ(receipt.at("total_minor"), 100000);
  EXPECT_DOUBLE_EQ(remainingQuantity(), 4);
  EXPECT_EQ(remainingCost(), 100000);
  const int64_t id = receipt.at("id");
  Json first;
  Json second;
  transaction([&](TransactionContext& tx) {
    // A bill dated before the receipt is refused. The exception is caught inside the work, so the
    // same transaction carries on with the calls below.
    EXPECT_THROW(makePurchaseReceiptBill(tx, fixture_.services, id, "2024-04-30"),
                 InventoryAccountingError);
    first = makePurchaseReceiptBill(tx, fixture_.services, id, "2024-05-02");
    // The second call gives a later date, yet it answers with the bill already made, so repeating
    // the request cannot bill the receipt twice.
    second = makePurchaseReceiptBill(tx, fixture_.services, id, "2024-05-09");
  });
  EXPECT_EQ(first.at("id"), second.at("id"));
  EXPECT_EQ(first.at("purchase_receipt_id"), id);
  EXPECT_EQ(first.at("items").at(0).at("quantity"), 4);
  // A submitted receipt cannot change.
  EXPECT_THAT(
      failure([&](TransactionContext& tx) {
        // The trailing id makes this an edit of the submitted receipt rather than a new one, and
        // the changed quantity of 5 is refused.
        savePurchaseReceipt(
            tx, fixture_.services,
            {"GRN-1", partyId_, mainLocation_, "2024-05-01", "USD", {{productId_, 5, "2.50"}}}, id);
      }),
      ::testing::StartsWith("receipt_immutable"));
}

// A fact dated after all stored ones extends the layers, while an earlier one forces a replay that
// costs the later issues again. The backdated 5 units at 10000 become the oldest layer, so the
// issues of 1, 2 and 1 all come from it. One cheap unit is left beside the untouched 10 at 20000,
// 210000 in all.
TEST_F(StockOperationsTest, AppendedFactsExtendTheStoredLayersAndBackdatedOnesReplay) {
  bill(10, "2.00", "2024-05-01");
  auto manual = [&](double quantity, const std::string& date) {
    RevaluationOutcome outcome;
    transaction([&](TransactionContext& tx) {
      NewMovement m;
      // Date and quantity together keep the sync ids of the four calls distinct.
      m.syncId = "iev-test-" + date + std::to_string(quantity);
      m.productId = productId_;
      m.locationId = mainLocation_;
      m.quantity = quantity;
      m.eventKind = "manual";
      m.sourceKind = "manual";
      m.sourceEvent = "manual";
      m.baseCurrency = "USD";
      // Only a receipt states its cost, 10000 a unit, so 5 units carry 50000. An issue leaves it
      // empty because its cost comes from the layers it consumes.
      m.baseTotalCostMinor = quantity > 0 ? std::optional<int64_t>(quantity * 10000) : std::nullopt;
      m.effectiveOn = date;
      RevaluationRequest request;
      request.productIds = {productId_};
      // The movement is inserted first because the revaluation needs its id to know which fact is
      // new. Both happen in one transaction, so the stored valuation never lags behind the
      // movements.
      request.newEventIds = {insertMovement(tx, m).id};
      outcome = revalueProducts(tx, request);
    });
    return outcome.appended;
  };
  EXPECT_TRUE(manual(-1, "2024-05-02"));
  EXPECT_TRUE(manual(-2, "2024-05-03"));
  EXPECT_FALSE(manual(5, "2024-04-01"));  // backdated: replayed from the stored movements
  // The replay leaves layers that can be extended again, so the next fact in date order is
  // appended as before.
  EXPECT_TRUE(manual(-1, "2024-05-04"));
  // The cheaper backdated layer is consumed first by every issue.
  EXPECT_EQ(remainingCost(), 1 * 10000 + 10 * 20000);
}

}  // namespace
}  // namespace kestrova::app::testing
