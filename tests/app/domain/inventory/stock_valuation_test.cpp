// Stock valuation through the real documents and inventory rules on a real workspace database:
// the first-in-first-out edge cases, short sales, returns at original cost, stock order within a
// day, the inventory journals under each method, and the full rollback of a refused sale. After
// every scenario the ledger audit runs and the stored valuation equals a full replay.
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/reorder_rules.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/inventory/stock_alerts.h"
#include "app/domain/inventory/stock_checks.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using StockValuationTest = InventoryTest;

// Amounts are stored in ten-thousandths, so "2.00" is 20000. The 15 units take all 10 at 20000 and
// then 5 at 30000, 350000 in all. Taking the newest layer first would give 400000.
TEST_F(StockValuationTest, SaleTakesTheOldestLayersFirst) {
  bill(10, "2.00", "2024-05-01");
  bill(10, "3.00", "2024-05-02");
  const Json sale = invoice(15, "2024-05-03");
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 350000);
  EXPECT_DOUBLE_EQ(remainingQuantity(), 5);
  // Five units of the second layer stay, at 30000 each.
  EXPECT_EQ(remainingCost(), 150000);
  // Perpetual method: the sale's journal moves its cost from stock to cost of sales.
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")),
              ElementsAre("issue credit chart:general-trading:inventory 350000",
                          "issue debit chart:general-trading:merchandise_cost 350000"));
  // The literal 1 is the id of the first bill, so the 2.00 purchase has to stay the first bill
  // entered in this test. Its journal carries 10 × 20000.
  EXPECT_THAT(inventoryJournal("bill", 1),
              ElementsAre("receipt debit chart:general-trading:inventory 200000",
                          "receipt credit purchase_holding 200000"));
}

// The sale took 10 units at 20000 and 5 at 30000. A return of 2 gives back units from the first of
// those pieces, so neither the 3.00 layer nor the later 7.00 one plays a part.
TEST_F(StockValuationTest, ReturnRestoresTheOriginalAllocationsAtTheirCost) {
  bill(10, "2.00", "2024-05-01");
  bill(10, "3.00", "2024-05-02");
  const Json sale = invoice(15, "2024-05-03");
  bill(5, "7.00", "2024-05-04");  // today's price must not matter
  const Json note = creditNote(sale, 2, "2024-05-05");
  int64_t restored = 0;
  // The sum covers just the layers that this credit note opened, which keeps the three purchases
  // out of it.
  transaction([&](TransactionContext& tx) {
    restored = integerMember(
        *tx.getFirstAsync("SELECT sum(base_total_cost_minor) AS c, count(*) AS n FROM "
                          "inventory_receipt_layers WHERE source_kind = 'credit_note' AND "
                          "source_id = ?",
                          {note.at("id")}),
        "c");
  });
  EXPECT_EQ(restored, 2 * 20000);
  // The journal runs the other way from a sale's: stock is debited and cost of sales credited, by
  // the same 40000 that the new layers hold.
  EXPECT_THAT(inventoryJournal("credit_note", note.at("id")),
              ElementsAre("receipt debit chart:general-trading:inventory 40000",
                          "receipt credit chart:general-trading:merchandise_cost 40000"));
}

TEST_F(StockValuationTest, ShortSaleIsCostedFromThePurchaseThatArrivesLater) {
  // Without this setting the invoice below would be refused, as there is no stock yet.
  setShortSales(true);
  const Json sale = invoice(5, "2024-05-01");
  // Until a purchase arrives the whole sale waits as unresolved, with a cost of 0 and not an
  // estimate.
  EXPECT_DOUBLE_EQ(unresolvedQuantity(), 5);
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 0);
  bill(8, "2.00", "2024-05-02");
  // The purchase of 8 serves the waiting 5 units first, at 5 × 20000 = 100000. What is left
  // becomes ordinary stock, 3 units for 60000.
  EXPECT_DOUBLE_EQ(unresolvedQuantity(), 0);
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 100000);
  EXPECT_DOUBLE_EQ(remainingQuantity(), 3);
  EXPECT_EQ(remainingCost(), 60000);
  // The sale's journal follows its cost once it is known.
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")),
              ElementsAre("issue credit chart:general-trading:inventory 100000",
                          "issue debit chart:general-trading:merchandise_cost 100000"));
}

TEST_F(StockValuationTest, ShortSaleIsRefusedWithFullRollbackWhenShortSalesAreOff) {
  setShortSales(false);
  try {
    invoice(5, "2024-05-01");
    // If the sale went through, nothing would be thrown and the catch below would be skipped, so
    // this line has to fail the test.
    FAIL() << "the short sale was accepted";
  } catch (const InsufficientValuedStockError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Insufficient valued stock for product Tea (id " + std::to_string(productId_) + ")");
  }
  // The counts are read in a new transaction, after the refused one has ended. The sale was the
  // first document of the test, so every table listed here must be empty. A fact posted before it
  // would break these zeros.
  transaction([](TransactionContext& tx) {
    for (const std::string table : {"invoices", "invoice_items", "inventory_events",
                                    "inventory_unresolved_issues", "journal_entries"})
      EXPECT_EQ(integerMember(*tx.getFirstAsync("SELECT count(*) AS n FROM " + table), "n"), 0)
          << table;
  });
  // A backdated purchase makes the same sale possible.
  bill(8, "2.00", "2024-04-30");
  const Json sale = invoice(5, "2024-05-01");
  // The 8 units dated the day before cover the sale, which costs 5 × 20000.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 100000);
}

// An invoice's own choice decides whether it may go short; without one the business setting does.
TEST_F(StockValuationTest, AnInvoiceChoosesWhetherItMayGoShortOverTheSetting) {
  const struct {
    bool setting;
    std::optional<bool> choice;
    bool accepted;
  } cases[] = {{true, false, false},
               {true, std::nullopt, true},
               {true, true, true},
               {false, std::nullopt, false},
               {false, true, true}};
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " choice "
                                      << (c.choice ? (*c.choice ? "true" : "false") : "none"));
    setShortSales(c.setting);
    Json input = {{"partyId", partyId_},
                  {"currency", "USD"},
                  {"issuedAt", "2024-05-0" + std::to_string(day++)},
                  {"items", Json::array({{{"name", "Goods"},
                                          {"productId", productId_},
                                          {"quantity", 1},
                                          {"unitPrice", "9.00"}}})}};
    if (c.choice)
      input["allowSaleShortage"] = *c.choice;
    const int64_t before = scalar("SELECT count(*) FROM invoices");
    if (c.accepted) {
      EXPECT_NO_THROW(submit(DocumentKind::Invoice, input));
      EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), before + 1);
    } else {
      EXPECT_THROW(submit(DocumentKind::Invoice, input), InsufficientValuedStockError);
      EXPECT_EQ(scalar("SELECT count(*) FROM invoices"), before);
    }
  }
}

// The bill is entered first and costs more, so the order of entry and the stock order within the
// day lead to different costs for the sale.
TEST_F(StockValuationTest, TimedFactComesBeforeADateOnlyFactOfTheSameDay) {
  fixture_.clock.set(1714554000000);  // 2024-05-01T09:00:00Z
  bill(10, "3.00", "2024-05-01");     // date only: after every timed fact of the day
  transaction([&](TransactionContext& tx) {
    // No effective date is given, so the adjustment takes the moment the clock was set to and
    // counts as a timed fact.
    adjustStock(tx, fixture_.services, {productId_, std::nullopt, 10, "2.00", "found", {}});
  });
  const Json sale = invoice(10, "2024-05-01");
  // 10 × 20000 shows that the adjustment's layer went first. A cost of 300000 would mean that the
  // bill had been taken instead.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 200000);
}

TEST_F(StockValuationTest, OneOfThreeUnitsTakesAThirdAndTheLastTwoTakeTheRest) {
  // 3 units for 1.00 in all: 3 × 0.50 less a 0.50 discount.
  submit(DocumentKind::Bill, {{"partyId", partyId_},
                              {"currency", "USD"},
                              {"issuedAt", "2024-05-01"},
                              {"discountAmount", "0.50"},
                              {"items", Json::array({{{"name", "Goods"},
                                                      {"productId", productId_},
                                                      {"quantity", 3},
                                                      {"unitPrice", "0.50"}}})}});
  const Json first = invoice(1, "2024-05-02");
  const Json last = invoice(2, "2024-05-03");
  // 10000 × 1 ÷ 3 is 3333.33, rounded to 3333.
  EXPECT_EQ(issuedCost("invoice", first.at("id")), 3333);
  // The sale that empties the layer takes all the cost still in it, 10000 - 3333 = 6667. Rounding
  // each unit by itself would give 6666 and strand 1 in a layer with no units.
  EXPECT_EQ(issuedCost("invoice", last.at("id")), 6667);
  EXPECT_EQ(remainingCost(), 0);
}

TEST_F(StockValuationTest, PeriodicMethodPostsOpeningStockButNoSaleJournal) {
  // With the perpetual policy row gone, the periodic method applies. This has to come before the
  // opening stock and the sale, so that both are posted under it.
  transaction([](TransactionContext& tx) {
    tx.runAsync("DELETE FROM inventory_policy_revisions WHERE sync_id = 'policy-perpetual'");
  });
  transaction([&](TransactionContext& tx) {
    addOpeningStock(tx, fixture_.services, {productId_, std::nullopt, 4, "2.50", {}, "2024-01-01"});
  });
  const Json sale = invoice(1, "2024-05-01");
  // The sale is still costed from the opening layer, 1 × 25000, although no journal is written for
  // it.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 25000);
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")), ::testing::IsEmpty());
  // Opening stock has the product itself as its source, so the journal is looked up by product id.
  // It carries 4 × 25000.
  EXPECT_THAT(inventoryJournal("product", productId_),
              ElementsAre("receipt debit chart:general-trading:inventory 100000",
                          "receipt credit opening_balance_equity 100000"));
}

TEST_F(StockValuationTest, BackdatedPurchaseRevaluesLaterSalesAndAppendsStayCheap) {
  bill(10, "2.00", "2024-05-01");
  const Json sale = invoice(4, "2024-05-03");
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 80000);
  bill(10, "1.00", "2024-04-01");  // backdated: the sale now takes the older, cheaper layer
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 40000);
  // An ordinary later fact is appended to the stored layers, not replayed.
  transaction([&](TransactionContext& tx) {
    // One unit leaves as broken, again from the April layer because that is still the oldest.
    adjustStock(tx, fixture_.services, {productId_, std::nullopt, -1, {}, "broken", "2024-06-01"});
  });
  EXPECT_DOUBLE_EQ(remainingQuantity(), 15);
  // April's 10 units less 4 sold and 1 broken leave 5 at 10000, and May's 10 at 20000 are
  // untouched: 250000.
  EXPECT_EQ(remainingCost(), 5 * 10000 + 10 * 20000);
}

TEST_F(StockValuationTest, InventoryJournalsAreRewrittenOnlyWhenTheirLinesChange) {
  bill(10, "2.00", "2024-05-01");
  const Json sale = invoice(4, "2024-05-03");
  // The highest journal line id serves as a mark that is compared before and after the rebuild.
  auto lastLine = [&] {
    int64_t id = 0;
    transaction([&](TransactionContext& tx) {
      id = integerMember(*tx.getFirstAsync("SELECT max(id) AS id FROM journal_lines"), "id");
    });
    return id;
  };
  const int64_t before = lastLine();
  // The rebuild runs over unchanged facts, so the sale costs 4 × 20000 as before and its journal
  // has no reason to change.
  transaction([&](TransactionContext& tx) { rebuildProductValuation(tx, {productId_}); });
  EXPECT_EQ(lastLine(), before);
  // A backdated cheaper purchase changes the sale's cost: only then is its journal rewritten.
  bill(10, "1.00", "2024-04-01");
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")),
              ElementsAre("issue credit chart:general-trading:inventory 40000",
                          "issue debit chart:general-trading:merchandise_cost 40000"));
}

// Both bills exist when the check runs, but the second is dated five days after the draft sale, so
// its 6 units must not be counted.
TEST_F(StockValuationTest, DraftStockCheckCountsOnlyWhatComesBeforeTheSale) {
  bill(4, "2.00", "2024-05-01");
  bill(6, "2.00", "2024-05-10");
  Json check;
  transaction([&](TransactionContext& tx) {
    // The draft names the same product on two lines. They are checked together as one request for
    // 5, because each line alone would fit within the 4 units available.
    check =
        draftInvoiceStockCheck(tx, {{productId_, 3}, {productId_, 2}}, mainLocation_, "2024-05-05");
    // The stored valuation is left as it was.
    EXPECT_EQ(
        integerMember(*tx.getFirstAsync("SELECT count(*) AS n FROM inventory_receipt_layers"), "n"),
        2);
  });
  // This has to be an ASSERT: the lines below read the first element, which an empty result would
  // not have.
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].at("requestedQuantity"), 5);
  EXPECT_EQ(check[0].at("availableQuantity"), 4);
  EXPECT_EQ(check[0].at("shortageQuantity"), 1);
  EXPECT_EQ(check[0].at("hasSufficientValuedStock"), false);
}

TEST_F(StockValuationTest, LowStockAlertTurnsOnOnceWhenTheBalanceFallsToTheThreshold) {
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO reordering_rules (sync_id, product_id, threshold_quantity) "
        "VALUES ('rule-tea', ?, 3)",
        {productId_});
  });
  auto alert = [&] {
    std::string state;
    transaction([&](TransactionContext& tx) {
      const auto row = tx.getFirstAsync(
          "SELECT alert_active, last_triggered_at FROM product_low_stock_states WHERE "
          "product_id = ?",
          {productId_});
      state = row ? std::to_string(integerMember(*row, "alert_active")) +
                        (row->at("last_triggered_at").is_null() ? " untriggered" : " triggered")
                  : "none";
    });
    return state;
  };
  struct RecordingSink : StockAlertSink {
    void lowStock(const std::vector<int64_t>& productIds) override {
      notices.push_back(productIds);
    }
    std::vector<std::vector<int64_t>> notices;
  };
  RecordingSink sink;
  fixture_.services.stockAlerts = &sink;
  bill(10, "2.00", "2024-05-01");
  EXPECT_EQ(alert(), "0 untriggered");
  invoice(7, "2024-05-02");
  EXPECT_EQ(alert(), "1 triggered");
  bill(10, "2.00", "2024-05-03");
  EXPECT_EQ(alert(), "0 triggered");
  // A change that rolls back sends no notice; the committed sale above sent one.
  EXPECT_THROW(transaction([&](TransactionContext& tx) {
                 StockAdjustment out;
                 out.productId = productId_;
                 out.quantity = -12;
                 out.effectiveOn = "2024-05-04";
                 adjustStock(tx, fixture_.services, out);
                 throw std::runtime_error("rolled back");
               }),
               std::runtime_error);
  fixture_.services.stockAlerts = nullptr;
  // The sink belongs to the services that carry it: a change made with other services (another
  // page, another console) notices only through theirs.
  RecordingSink otherSink;
  DomainServices other = fixture_.services;
  other.stockAlerts = &otherSink;
  transaction([&](TransactionContext& tx) {
    StockAdjustment out;
    out.productId = productId_;
    out.quantity = -12;
    out.effectiveOn = "2024-05-04";
    adjustStock(tx, other, out);
  });
  EXPECT_EQ(alert(), "1 triggered");
  EXPECT_THAT(otherSink.notices, ElementsAre(ElementsAre(productId_)));
  EXPECT_THAT(sink.notices, ElementsAre(ElementsAre(productId_)));
}

// Setting a product's reorder rule raises its alert at once when the stock is already at or under
// the threshold (with the notice after commit); raising the stock or lowering the threshold clears
// it; archiving the rule clears it too. Rules that cannot hold are refused and write nothing.
TEST_F(StockValuationTest, AReorderRuleSetOnTheProductRaisesItsAlert) {
  struct RecordingSink : StockAlertSink {
    void lowStock(const std::vector<int64_t>& productIds) override {
      notices.push_back(productIds);
    }
    std::vector<std::vector<int64_t>> notices;
  };
  const auto sink = std::make_shared<RecordingSink>();
  fixture_.services.stockAlerts = sink.get();
  bill(10, "2.00", "2024-05-01");
  Json rule;
  transaction([&](TransactionContext& tx) {
    rule = saveReorderRule(tx, fixture_.services, {productId_, 12, true});
  });
  EXPECT_EQ(rule.at("alertActive"), true);
  EXPECT_EQ(rule.at("balance"), 10);
  EXPECT_THAT(sink->notices, ElementsAre(ElementsAre(productId_)));
  std::vector<Json> alerting;
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(saveReorderRule(tx, fixture_.services, {productId_, 5, true}).at("alertActive"),
              false);
    EXPECT_EQ(saveReorderRule(tx, fixture_.services, {productId_, 10, true}).at("alertActive"),
              true);
    alerting = reorderRules(tx, true);
    // A rule switched off raises nothing, whatever the stock.
    EXPECT_EQ(saveReorderRule(tx, fixture_.services, {productId_, 10, false}).at("alertActive"),
              false);
    EXPECT_TRUE(reorderRules(tx, true).empty());
    saveReorderRule(tx, fixture_.services, {productId_, 10, true});
  });
  ASSERT_EQ(alerting.size(), 1u);
  EXPECT_EQ(alerting[0].at("id"), rule.at("id")) << "one rule per product";
  EXPECT_EQ(sink->notices.size(), 3u) << "each time the alert came on";

  const int64_t service = newProduct("Delivery");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET track_inventory = 0 WHERE id = ?", {service});
  });
  const struct {
    int64_t product;
    double threshold;
  } invalid[] = {{productId_, -1}, {productId_, std::nan("")}, {999, 3}, {service, 3}};
  for (const auto& c : invalid) {
    SCOPED_TRACE(::testing::Message() << c.product << " " << c.threshold);
    try {
      transaction([&](TransactionContext& tx) {
        saveReorderRule(tx, fixture_.services, {c.product, c.threshold, true});
      });
      ADD_FAILURE() << "the rule was accepted";
    } catch (const InventoryAccountingError& error) {
      EXPECT_EQ(error.code(), "stock_alert_invalid");
    }
  }
  transaction([&](TransactionContext& tx) {
    const Json archived = archiveReorderRule(tx, fixture_.services, rule.at("id").get<int64_t>());
    EXPECT_FALSE(archived.at("archivedAt").is_null());
    EXPECT_EQ(archived.at("alertActive"), false);
    EXPECT_TRUE(reorderRules(tx, false).empty());
  });
  fixture_.services.stockAlerts = nullptr;
  EXPECT_EQ(scalar("SELECT count(*) FROM reordering_rules"), 1);
}

// Six of the ten units are already sold. Without the bill that sale would have no stock behind it,
// which is not allowed while short sales are off.
TEST_F(StockValuationTest, CancellingAConsumedBillIsRefused) {
  const Json purchase = bill(10, "2.00", "2024-05-01");
  setShortSales(false);
  invoice(6, "2024-05-02");
  EXPECT_THROW(transaction([&](TransactionContext& tx) {
                 cancelDocument(tx, DocumentKind::Bill, purchase.at("id"), fixture_.services,
                                collaborators_, "2024-05-03");
               }),
               std::exception);
  // 10 - 6 = 4 units remain, so the refused cancellation did not take the bill's layer away.
  EXPECT_DOUBLE_EQ(remainingQuantity(), 4);
}

}  // namespace
}  // namespace kestrova::app::testing
