// Carts of a session on a real workspace database: revisions and their conflicts, held sales,
// the cart discount as a revision, the locks of checkout attempts and the fences of a restore.
#include "app/domain/pos/pos_carts.h"

#include "app/domain/pos/pos_cart_content.h"
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

Json saleLine(const std::string& id, int64_t unitPriceMinor) {
  return {{"lineId", id},  {"productSyncId", "prod-" + id},    {"unitSyncId", "unit-piece"},
          {"quantity", 1}, {"unitPriceMinor", unitPriceMinor}, {"discountMinor", 0}};
}

class PosCartsTest : public PosTest {
 protected:
  PosCartsTest() {
    registerId_ = ownedRegister();
    sessionId_ = openSession(registerId_)["id"];
  }

  Json workspace() {
    return run([&](TransactionContext& tx) {
      return loadPosCheckoutWorkspace(tx, a_, fixture_.services);
    });
  }
  static PosCartRef refOf(const Json& answer) {
    return {answer["cart"]["cartId"], answer["cart"]["revision"]};
  }
  Json withLines(const Json& answer, Json lines, const std::string& note = "") {
    Json content = answer["cart"]["content"];
    content["lines"] = std::move(lines);
    content["note"] = note;
    return run([&](TransactionContext& tx) {
      return savePosWorkspaceCart(tx, a_, refOf(answer), content, fixture_.services);
    });
  }

  int64_t registerId_ = 0;
  int64_t sessionId_ = 0;
};

TEST_F(PosCartsTest, RevisionsAreCheckedAgainstWhatTheCallerRead) {
  const Json first = workspace();
  EXPECT_EQ(first["cart"]["revision"], 1);
  EXPECT_EQ(first["cart"]["content"]["currency"], "USD");
  EXPECT_EQ(first["cart"]["selected"], true);
  EXPECT_EQ(workspace()["cart"]["cartId"], first["cart"]["cartId"]) << "loading again";
  EXPECT_EQ(first["cashAccounts"][0]["money_account_sync_id"], "ma-card");

  const Json second = withLines(first, {saleLine("a", 10000)});
  EXPECT_EQ(second["cart"]["revision"], 2);
  // Another tab saving from the same revision.
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosWorkspaceCart(tx, a_, refOf(first), first["cart"]["content"],
                                   fixture_.services);
            }),
            "pos.checkout_revision_conflict");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosCartInTransaction(
                  tx, a_,
                  {second["cart"]["cartId"].get<std::string>(), 1, first["cart"]["content"]},
                  fixture_.services);
            }),
            "pos.checkout_revision_conflict");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosCartInTransaction(
                  tx, b_,
                  {second["cart"]["cartId"].get<std::string>(), 2, first["cart"]["content"]},
                  fixture_.services);
            }),
            "pos.checkout_fenced")
      << "another installation's cart";
  Json euro = second["cart"]["content"];
  euro["currency"] = "EUR";
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosWorkspaceCart(tx, a_, refOf(second), euro, fixture_.services);
            }),
            "pos.checkout_cart_currency_mismatch");
  const Json unchanged = withLines(second, {saleLine("a", 10000)});
  EXPECT_EQ(unchanged["cart"]["revision"], 2) << "unchanged content is not a revision";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_cart_revisions"), 2);

  // A checkout attempt locks its revision; a failed one lets the cart move on.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_checkout_intents (checkout_key, cart_id, cart_revision, intent_json, "
        "content_digest) VALUES ('key-1', ?, 2, '{}', 'digest')",
        {second["cart"]["cartId"]});
  });
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosCartInTransaction(
                  tx, a_,
                  {second["cart"]["cartId"].get<std::string>(), 2, first["cart"]["content"]},
                  fixture_.services);
            }),
            "pos.checkout_intent_locked");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosWorkspaceCart(tx, a_, refOf(second), first["cart"]["content"],
                                   fixture_.services);
            }),
            "pos.checkout_outcome_unresolved");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE pos_checkout_intents SET status = 'failed' WHERE checkout_key = 'key-1'");
  });
  const Json retried = run([&](TransactionContext& tx) {
    return savePosCartInTransaction(
        tx, a_, {second["cart"]["cartId"].get<std::string>(), 2, second["cart"]["content"]},
        fixture_.services);
  });
  EXPECT_EQ(retried["revision"], 3) << "the same content again after a failed attempt";
}

TEST_F(PosCartsTest, HeldSalesAreHeldListedAndResumed) {
  const Json empty = workspace();
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              holdPosWorkspaceCart(tx, a_, refOf(empty), fixture_.services);
            }),
            "pos.checkout_hold_empty");
  const Json filled = withLines(empty, {saleLine("a", 10000), saleLine("b", 2500)}, "Table 4");
  const Json next = run([&](TransactionContext& tx) {
    return holdPosWorkspaceCart(tx, a_, refOf(filled), fixture_.services);
  });
  EXPECT_NE(next["cart"]["cartId"], filled["cart"]["cartId"]);
  EXPECT_EQ(next["heldSales"], 1);
  const Json held =
      run([&](TransactionContext& tx) { return listPosHeldSales(tx, a_, "table", 1); });
  ASSERT_EQ(held["items"].size(), 1u);
  EXPECT_EQ(held["items"][0]["cartId"], filled["cart"]["cartId"]);
  EXPECT_EQ(held["items"][0]["totalMinor"], 12500);
  EXPECT_EQ(held["items"][0]["lineCount"], 2);
  EXPECT_EQ(held["hasMore"], false);
  EXPECT_TRUE(
      run([&](TransactionContext& tx) { return listPosHeldSales(tx, a_, "garden", 1); })["items"]
          .empty());

  const Json busy = withLines(next, {saleLine("c", 500)});
  const std::string heldId = filled["cart"]["cartId"];
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              resumePosHeldSale(tx, a_, refOf(busy), heldId, false, fixture_.services);
            }),
            "pos.checkout_hold_required");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              resumePosHeldSale(tx, a_, refOf(busy), "no-such-cart", true, fixture_.services);
            }),
            "pos.checkout_held_sale_unavailable");
  const Json resumed = run([&](TransactionContext& tx) {
    return resumePosHeldSale(tx, a_, refOf(busy), heldId, true, fixture_.services);
  });
  EXPECT_EQ(resumed["cart"]["cartId"], heldId);
  EXPECT_EQ(resumed["heldSales"], 1) << "the busy cart is held now";
  EXPECT_EQ(workspace()["cart"]["cartId"], heldId);

  // Carts with lines keep the session open.
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              closePosSessionInTransaction(tx, {sessionId_, tillCount("100"), std::nullopt}, a_,
                                           fixture_.services);
            }),
            "pos.checkout_pending_close");
}

TEST_F(PosCartsTest, TheCartDiscountIsSavedAsARevision) {
  const Json filled =
      withLines(workspace(), {saleLine("b", 10000), saleLine("a", 10000), saleLine("c", 10000)});
  const Json discounted = run([&](TransactionContext& tx) {
    return discountPosWorkspaceCart(tx, a_, refOf(filled), 10000, fixture_.services);
  });
  EXPECT_EQ(discounted["cart"]["revision"], filled["cart"]["revision"].get<int64_t>() + 1);
  const Json& lines = discounted["cart"]["content"]["lines"];
  EXPECT_EQ(lines[0]["discountMinor"], 3300);
  EXPECT_EQ(lines[1]["discountMinor"], 3400);
  EXPECT_EQ(posCartTotal(discounted["cart"]["content"]), 20000);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              discountPosWorkspaceCart(tx, a_, refOf(discounted), 50, fixture_.services);
            }),
            "pos.checkout_invalid_discount");
}

TEST_F(PosCartsTest, ARestoreFencesThisInstallationsCartsAndBindings) {
  const Json filled = withLines(workspace(), {saleLine("a", 10000)});
  const Json fenced =
      run([&](TransactionContext& tx) { return fencePosWorkAfterRestore(tx, "install-a"); });
  EXPECT_EQ(fenced["carts"], 1);
  EXPECT_EQ(fenced["bindings"], 1);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosCartInTransaction(
                  tx, a_,
                  {filled["cart"]["cartId"].get<std::string>(), 2, filled["cart"]["content"]},
                  fixture_.services);
            }),
            "pos.checkout_fenced");
  EXPECT_EQ(
      refusal([&](TransactionContext& tx) { loadPosCheckoutWorkspace(tx, a_, fixture_.services); }),
      "pos.checkout_binding_unavailable")
      << "the register must be re-bound first";
}

}  // namespace
}  // namespace kestrova::app::testing
