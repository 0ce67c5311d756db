// Inventory write-downs and their reversal on a real workspace database: the journals both ways,
// repeated requests answered from the stored rows, and the refusals. The ledger audit runs after
// every scenario.
#include "app/domain/inventory/value_adjustments.h"

#include "app/domain/inventory/inventory_errors.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

class ValueAdjustmentTest : public InventoryTest {
 protected:
  ValueAdjustmentInput writeDown(int64_t amount, const std::string& date = "2024-03-05") {
    ValueAdjustmentInput input;
    input.syncId = "wd-1";
    input.productId = productId_;
    input.effectiveOn = date;
    input.amountMinor = amount;
    input.reason = "water damage";
    return input;
  }

  std::vector<std::string> journal(int64_t adjustmentId) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT entry.effective_at, entry.description, line.direction, account.code, "
               "line.base_amount_minor FROM journal_entries AS entry JOIN journal_lines AS line "
               "ON line.journal_entry_id = entry.id JOIN accounts AS account ON account.id = "
               "line.account_id WHERE entry.source_kind = 'inventory_value_adjustment' AND "
               "entry.source_id = ? ORDER BY line.line_index",
               {adjustmentId}))
        lines.push_back(row.at("effective_at").get<std::string>() + " " +
                        row.at("direction").get<std::string>() + " " +
                        row.at("code").get<std::string>() + " " +
                        std::to_string(row.at("base_amount_minor").get<int64_t>()));
    });
    return lines;
  }

  std::string failure(const std::function<void(TransactionContext&)>& work) {
    std::string code = "none";
    transaction([&](TransactionContext& tx) {
      try {
        work(tx);
      } catch (const InventoryAccountingError& error) {
        code = error.code();
      }
    });
    return code;
  }
};

TEST_F(ValueAdjustmentTest, WriteDownAndItsReversalPostBothWays) {
  bill(10, "2.00", "2024-03-01");
  Json posted;
  Json reversed;
  transaction([&](TransactionContext& tx) {
    posted = postInventoryValueAdjustment(tx, fixture_.services, writeDown(50000));
    EXPECT_EQ(postInventoryValueAdjustment(tx, fixture_.services, writeDown(50000)).at("id"),
              posted.at("id"));
    reversed = reverseInventoryValueAdjustment(tx, fixture_.services,
                                               {"wd-1", "counted again", std::nullopt});
    EXPECT_EQ(
        reverseInventoryValueAdjustment(tx, fixture_.services, {"wd-1", "again", std::nullopt})
            .at("id"),
        reversed.at("id"));
  });
  EXPECT_EQ(reversed.at("state"), "reversed");
  EXPECT_EQ(reversed.at("reversalSyncId"), "wd-1");
  EXPECT_THAT(journal(posted.at("id")),
              ElementsAre("2024-03-05 debit chart:general-trading:inventory_write_downs 50000",
                          "2024-03-05 credit chart:general-trading:inventory 50000"));
  EXPECT_THAT(journal(reversed.at("id")),
              ElementsAre("2024-03-05 debit chart:general-trading:inventory 50000",
                          "2024-03-05 credit chart:general-trading:inventory_write_downs 50000"));
}

TEST_F(ValueAdjustmentTest, Refusals) {
  bill(10, "2.00", "2024-03-01");
  transaction([&](TransactionContext& tx) {
    postInventoryValueAdjustment(tx, fixture_.services, writeDown(150000));
  });
  struct Case {
    const char* name;
    std::function<void(ValueAdjustmentInput&)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no amount", [](ValueAdjustmentInput& i) { i.amountMinor = 0; }, "invalid_adjustment"},
      {"blank reason", [](ValueAdjustmentInput& i) { i.reason = "  "; }, "invalid_adjustment"},
      {"same sync id, other facts", [](ValueAdjustmentInput& i) { i.amountMinor = 1; },
       "identity_conflict"},
      // 200000 on hand, 150000 already written down.
      {"beyond the carrying value",
       [](ValueAdjustmentInput& i) {
         i.syncId = "wd-2";
         i.amountMinor = 50001;
       },
       "invalid_adjustment"},
      {"before the stock arrived",
       [](ValueAdjustmentInput& i) {
         i.syncId = "wd-2";
         i.effectiveOn = "2024-02-28";
       },
       "invalid_adjustment"},
      {"periodic method",
       [](ValueAdjustmentInput& i) {
         i.syncId = "wd-2";
         i.effectiveOn = "1999-12-31";
       },
       "method_changed"},
      {"net realisable value", [](ValueAdjustmentInput& i) { i.netRealisableEvidence = true; },
       "nrv_evidence"},
  };
  for (const Case& c : cases) {
    ValueAdjustmentInput input = writeDown(150000);
    c.change(input);
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                postInventoryValueAdjustment(tx, fixture_.services, input);
              }),
              c.code)
        << c.name;
  }
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reverseInventoryValueAdjustment(tx, fixture_.services, {"wd-1", " ", std::nullopt});
            }),
            "reason_required");
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_value_adjustments"), 1);
}

}  // namespace
}  // namespace kestrova::app::testing
