// The inventory method and its revisions on a real workspace database: the first choice of a new
// business, its refusals, and a conversion at an approved close that re-posts the journals dated
// after it. The ledger audit runs after every scenario.
#include "app/domain/inventory/inventory_policy.h"

#include "app/domain/inventory/inventory_errors.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns a refusal into its code, so that tests can compare outcomes as plain strings. Only
// InventoryAccountingError is caught; other exceptions pass through and fail the test. When called
// inside a transaction body, the refusal stops here and the body carries on, so the state after it
// can still be read.
std::string failureCode(const std::function<void()>& work) {
  try {
    work();
  } catch (const InventoryAccountingError& error) {
    return error.code();
  }
  return "none";
}

// A new business: the default periodic revision and nothing recorded yet.
using InitialMethodTest = LedgerTest;

// The default revision keeps 0001-01-01 and the chosen one starts a day later, so the two never
// compete for a date: 2024-01-01 turns perpetual while 0001-01-01 stays periodic.
TEST_F(InitialMethodTest, FirstChoiceTakesEffectAfterTheDefaultAndRepeatsQuietly) {
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(inventoryMethodAt(tx, "2024-01-01"), "periodic");
    const InventoryPolicyRevision chosen = selectInitialInventoryAccountingMethod(
        tx, fixture_.services, {"perpetual", std::nullopt, std::string("user-1"), false});
    EXPECT_EQ(chosen.revision, 2);
    EXPECT_EQ(chosen.effectiveFrom, "0001-01-02");
    EXPECT_EQ(chosen.reason, kInitialInventoryPolicyReason);
    EXPECT_EQ(chosen.predecessorSyncId, "inventory-policy-initial");
    EXPECT_EQ(inventoryMethodAt(tx, "2024-01-01"), "perpetual");
    EXPECT_EQ(inventoryMethodAt(tx, "0001-01-01"), "periodic");
    // The same choice again changes nothing.
    const InventoryPolicyRevision again = selectInitialInventoryAccountingMethod(
        tx, fixture_.services, {"perpetual", std::nullopt, std::nullopt, false});
    EXPECT_EQ(again.syncId, chosen.syncId);
    EXPECT_EQ(readCurrentInventoryPolicy(tx)->revision, 2);
  });
  // One operation for two calls: the repeated choice must not queue a second upsert.
  EXPECT_THAT(fixture_.sync.operations,
              ElementsAre(::testing::StartsWith("upsert inventory-policy-revisions ")));
}

// Each row prepares its own obstacle and names the code it must produce. The last row has no
// obstacle and must succeed, which shows that the other refusals come from their setup and not
// from the shared starting state.
TEST_F(InitialMethodTest, RefusalsLeaveTheMethodAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TransactionContext&)> setup;
    InitialMethodChoice choice;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"unknown method", nullptr, {"fifo", std::nullopt, std::nullopt, false}, "method_changed"},
      {"shared business",
       nullptr,
       {"perpetual", std::nullopt, std::nullopt, true},
       "coordination_required"},
      {"stock already moved",
       [](TransactionContext& tx) {
         // The movement refers to a product, so the product is inserted first and its id passed
         // on.
         const int64_t product =
             tx.runAsync("INSERT INTO products (sync_id, name) VALUES ('p-1', 'Tea')")
                 .lastInsertRowId;
         tx.runAsync(
             "INSERT INTO inventory_events (sync_id, product_id, quantity, event_kind, "
             "source_kind, source_event) VALUES ('iev-1', ?, 1, 'manual', 'manual', 'manual')",
             {product});
       },
       {"perpetual", std::nullopt, std::nullopt, false},
       "conversion_boundary"},
      {"a journal posted",
       [](TransactionContext& tx) {
         tx.runAsync(
             "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
             "effective_at, description) VALUES ('je-1', 'accountant_journal', 1, 'adjustment', "
             "'2024-01-01', 'x')");
       },
       {"perpetual", std::nullopt, std::nullopt, false},
       "conversion_boundary"},
      {"nothing recorded", nullptr, {"perpetual", std::nullopt, std::nullopt, false}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the transaction so that the code outlives the rollback. It starts empty,
    // which matches no expected code, so a setup that throws a runtime error before the choice
    // still fails the row.
    std::string code;
    try {
      transaction([&](TransactionContext& tx) {
        if (c.setup)
          c.setup(tx);
        code = failureCode(
            [&] { selectInitialInventoryAccountingMethod(tx, fixture_.services, c.choice); });
        // Ties the two outcomes together: the method reads perpetual exactly when the choice was
        // accepted, and periodic history remains after a refusal.
        EXPECT_EQ(code == "none", inventoryMethodAt(tx, "2024-01-01") == "perpetual");
        // Rolls the case back, so the next one starts from the default revision again without this
        // product, journal or choice.
        throw std::runtime_error("rollback");
      });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(InitialMethodTest, ADateBeforeEveryRevisionHasNoMethod) {
  transaction([&](TransactionContext& tx) {
    // Moves the start of the revisions to 2024-01-01, leaving the day before uncovered. The start
    // date itself is included, as the second check shows.
    tx.runAsync("UPDATE inventory_policy_revisions SET effective_from = '2024-01-01'");
    EXPECT_EQ(failureCode([&] { inventoryMethodAt(tx, "2023-12-31"); }), "policy_missing");
    EXPECT_EQ(inventoryMethodAt(tx, "2024-01-01"), "periodic");
  });
}

// A business keeping perpetual books from 2000 converts to the periodic method after the close of
// January 2024: January keeps its journals, February's sale loses its inventory journal.
class MethodConversionTest : public InventoryTest {
 protected:
  // Inserts the period before the close, which needs its id. The caller picks the state because
  // only a close in state "closed" can carry a conversion, and the sync id close-jan is the one
  // that convert names.
  void closeJanuary(const std::string& state) {
    transaction([&](TransactionContext& tx) {
      const int64_t period =
          tx.runAsync(
                "INSERT INTO accounting_periods (sync_id, kind, starts_on, ends_on) "
                "VALUES ('period-jan', 'inventory', '2024-01-01', '2024-01-31')")
              .lastInsertRowId;
      tx.runAsync(
          "INSERT INTO accounting_closes (sync_id, period_id, kind, state, revision, currency) "
          "VALUES ('close-jan', ?, 'inventory', ?, 1, 'USD')",
          {period, state});
    });
  }

  // Tries a conversion at the January close in its own transaction and returns the refusal code,
  // or "none" when it went through. An accepted conversion stays in place for later calls in the
  // same test.
  std::string convert(const std::string& method, const std::string& reason = "yearly review") {
    std::string code;
    transaction([&](TransactionContext& tx) {
      code = failureCode([&] {
        convertInventoryMethod(tx, fixture_.services,
                               {method, "close-jan", reason, std::nullopt, std::nullopt, false});
      });
    });
    return code;
  }
};

TEST_F(MethodConversionTest, JournalsAfterTheBoundaryFollowTheNewMethod) {
  const Json purchase = bill(10, "2.00", "2024-01-10");
  const Json sale = invoice(4, "2024-02-10");
  // Checked before converting, since the empty journal expected afterwards would prove nothing if
  // the sale had never posted one.
  ASSERT_EQ(inventoryJournal("invoice", sale.at("id")).size(), 2u);
  closeJanuary("closed");
  EXPECT_EQ(convert("periodic"), "none");
  transaction([&](TransactionContext& tx) {
    // January ends on the 31st, so 2024-02-01 is the first day under the new method and 2024-01-31
    // the last under the old one.
    const InventoryPolicyRevision revision = readInventoryPolicyOn(tx, "2024-02-01");
    EXPECT_EQ(revision.method, "periodic");
    EXPECT_EQ(revision.boundaryCloseSyncId, "close-jan");
    EXPECT_EQ(inventoryMethodAt(tx, "2024-01-31"), "perpetual");
  });
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")), IsEmpty());
  // The bill of 2024-01-10 lies before the boundary and keeps both of its lines.
  EXPECT_EQ(inventoryJournal("bill", purchase.at("id")).size(), 2u);
  // The stock itself is still valued in first-in-first-out order.
  EXPECT_EQ(issuedCost("invoice", sale.at("id")), 80000);
}

// The calls build on each other, so their order matters: the refusals come first and must leave
// the boundary free for the conversion that succeeds.
TEST_F(MethodConversionTest, RefusedConversions) {
  closeJanuary("reviewed");
  EXPECT_EQ(convert("periodic"), "not_closed");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE accounting_closes SET state = 'closed'");
  });
  // The fixture's books are perpetual already, so asking for perpetual is no change.
  EXPECT_EQ(convert("perpetual"), "method_changed");
  EXPECT_EQ(convert("periodic", " "), "reason_required");
  EXPECT_EQ(convert("periodic"), "none");
  // The books are periodic after January by now, so perpetual would be a real change and the
  // refusal comes from the boundary instead.
  EXPECT_EQ(convert("perpetual"), "conversion_boundary");  // the boundary is taken
}

}  // namespace
}  // namespace kestrova::app::testing
