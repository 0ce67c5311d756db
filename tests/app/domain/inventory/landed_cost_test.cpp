// Landed costs through the real documents and inventory rules: a freight bill allocated onto a
// merchandise receipt splits by what was on hand at the freight date, later sales carry the
// landed part, and changes that break the allocation's evidence are refused. The ledger audit and
// the replay comparison run after every scenario.
#include "app/domain/inventory/landed_costs.h"

#include "app/domain/inventory/inventory_errors.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

class LandedCostTest : public InventoryTest {
 protected:
  // A classified bill of one merchandise line (10 Tea at 2.00) and one of freight (3.00).
  std::string merchandiseBill(const std::string& date) {
    return classifiedBill(date, {{{"name", "Tea"},
                                  {"productId", productId_},
                                  {"quantity", 10},
                                  {"unitPrice", "2.00"},
                                  {"economicPurpose", "merchandise"}}});
  }
  std::string freightBill(const std::string& date) {
    return classifiedBill(date, {{{"name", "Freight"},
                                  {"quantity", 1},
                                  {"unitPrice", "3.00"},
                                  {"economicPurpose", "inward_freight"}}});
  }
  std::string classifiedBill(const std::string& date, const Json& items) {
    return textMember(submit(DocumentKind::Bill, {{"partyId", partyId_},
                                                  {"currency", "USD"},
                                                  {"issuedAt", date},
                                                  {"classified", true},
                                                  {"items", items}}),
                      "sync_id");
  }

  LandedCostRequest request(const std::string& charge, const std::string& receipt) {
    return {charge, 1, receipt, 1, std::nullopt};
  }

  Json allocate(const LandedCostRequest& r) {
    Json row;
    transaction([&](TransactionContext& tx) {
      row = allocateInventoryLandedCost(tx, fixture_.services, r);
    });
    return row;
  }

  std::string failure(const std::function<void()>& work) {
    try {
      work();
    } catch (const InventoryAccountingError& error) {
      return error.code() + ": " + error.what();
    }
    return "none";
  }
};

TEST_F(LandedCostTest, ChargeSplitsByStockOnHandAndLaterSalesCarryIt) {
  const std::string receipt = merchandiseBill("2024-03-01");
  invoice(4, "2024-03-05");
  const std::string freight = freightBill("2024-03-10");
  const Json row = allocate(request(freight, receipt));
  EXPECT_EQ(row.at("amountMinor"), 30000);
  EXPECT_DOUBLE_EQ(row.at("onHandQty").get<double>(), 6);
  EXPECT_EQ(row.at("onHandMinor"), 18000);  // 6 of 10 units still in stock
  std::string clearing;
  transaction([&](TransactionContext& tx) {
    clearing = textMember(*tx.getFirstAsync("SELECT code FROM accounts WHERE template_node_key "
                                            "= 'landed_cost_clearing'"),
                          "code");
  });
  EXPECT_THAT(inventoryJournal("landed_cost", row.at("id")),
              ElementsAre("receipt debit chart:general-trading:inventory 18000",
                          "receipt debit chart:general-trading:merchandise_cost 12000",
                          "receipt credit " + clearing + " 30000"));
  // Half of the six units: half of their own cost and half of the landed share.
  const Json sale = invoice(3, "2024-03-12");
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 60000 + 9000);
  EXPECT_EQ(remainingCost(), 60000);
  EXPECT_EQ(scalar("SELECT sum(remaining_landed_cost_minor) FROM inventory_receipt_layers"), 9000);
  // The same request again answers the stored allocation.
  EXPECT_EQ(allocate(request(freight, receipt)).at("id"), row.at("id"));
}

TEST_F(LandedCostTest, ChangesThatBreakTheEvidenceAreRefused) {
  const std::string receipt = merchandiseBill("2024-03-01");
  const std::string freight = freightBill("2024-03-10");
  allocate(request(freight, receipt));
  // A sale dated before the freight would change what was on hand when it was allocated.
  EXPECT_EQ(failure([&] { invoice(1, "2024-03-05"); }),
            "landed_cost_evidence: Landed-cost receipt evidence changed");
  EXPECT_DOUBLE_EQ(remainingQuantity(), 10);
  // A later sale is fine.
  invoice(1, "2024-03-11");
  EXPECT_DOUBLE_EQ(remainingQuantity(), 9);
  // Neither bill can be cancelled while the allocation stands.
  for (const std::string& syncId : {receipt, freight}) {
    EXPECT_EQ(failure([&] {
                transaction([&](TransactionContext& tx) {
                  const int64_t id = integerMember(
                      *tx.getFirstAsync("SELECT id FROM bills WHERE sync_id = ?", {syncId}), "id");
                  cancelDocument(tx, DocumentKind::Bill, id, fixture_.services, collaborators_,
                                 "2024-03-20");
                });
              }).substr(0, 21),
              "allocated_bill_change");
  }
  // The freight line is taken; naming another receipt for it is a conflict.
  const std::string other = merchandiseBill("2024-03-02");
  EXPECT_EQ(failure([&] { allocate(request(freight, other)); }).substr(0, 17), "identity_conflict");
}

// A return at original cost brings back the landed part of what it returns, kept apart on the
// restored layer, and a later sale carries it out again.
TEST_F(LandedCostTest, SaleReturnKeepsTheLandedPartOfWhatItRestores) {
  const std::string receipt = merchandiseBill("2024-03-01");
  allocate(request(freightBill("2024-03-10"), receipt));
  const Json sale = invoice(4, "2024-03-12");
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 80000 + 12000);
  const Json returned = creditNote(sale, 2, "2024-03-15");
  EXPECT_EQ(scalar("SELECT base_total_cost_minor FROM inventory_receipt_layers WHERE "
                   "source_kind = 'credit_note'"),
            46000);
  EXPECT_EQ(scalar("SELECT remaining_landed_cost_minor FROM inventory_receipt_layers WHERE "
                   "source_kind = 'credit_note'"),
            6000);
  EXPECT_THAT(inventoryJournal("credit_note", returned.at("id")),
              ElementsAre("receipt debit chart:general-trading:inventory 46000",
                          "receipt credit chart:general-trading:merchandise_cost 46000"));
  // 6 left on the bill's layer (12000 + 18000 landed), then the 2 returned (4000 + 6000).
  const Json later = invoice(8, "2024-03-20");
  EXPECT_EQ(issuedCost("invoice", later.at("id")), 120000 + 18000 + 40000 + 6000);
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_receipt_layers WHERE remaining_qty > 0"), 0);
}

// Lines of one product on one bill make one movement and one layer, so the layer's cost is not
// the cost of any single line: allocating freight to one of them is refused until the receipt
// reconciles.
TEST_F(LandedCostTest, MerchandiseLineBesideAnotherOfTheSameProductIsRefused) {
  const Json line = {{"name", "Tea"},
                     {"productId", productId_},
                     {"quantity", 5},
                     {"unitPrice", "2.00"},
                     {"economicPurpose", "merchandise"}};
  const std::string receipt = classifiedBill("2024-03-01", {line, line});
  const std::string freight = freightBill("2024-03-10");
  EXPECT_EQ(failure([&] { allocate(request(freight, receipt)); }),
            "landed_cost_evidence: Original receipt layer and acquisition cost must reconcile "
            "before allocation");
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_landed_costs"), 0);
}

TEST_F(LandedCostTest, IneligibleRequests) {
  const std::string receipt = merchandiseBill("2024-03-05");
  const std::string early = freightBill("2024-03-01");
  const std::string freight = freightBill("2024-03-10");
  const std::string plain = textMember(bill(1, "1.00", "2024-03-10"), "sync_id");  // not classified
  struct Case {
    LandedCostRequest request;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{freight, 0, receipt, 1, std::nullopt},
       "landed_cost_ineligible: Allocation needs the carrier and merchandise bill line numbers"},
      {{freight, 2, receipt, 1, std::nullopt},
       "landed_cost_ineligible: Both carrier and merchandise bills must be submitted"},
      {request(early, receipt),
       "landed_cost_ineligible: Inventory must be received by the carrier bill date"},
      {request(receipt, early),
       "landed_cost_ineligible: Allocation needs eligible functional-currency freight and "
       "merchandise components"},
      {request(plain, receipt),
       "landed_cost_ineligible: Allocation needs eligible functional-currency freight and "
       "merchandise components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    transaction([&](TransactionContext& tx) {
      EXPECT_EQ(failure([&] { previewInventoryLandedCost(tx, c.request); }), c.expected);
    });
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_landed_costs"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
