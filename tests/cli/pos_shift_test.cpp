// A whole shift at the till through the business console, on the real host behind the in-process
// bridge and a workspace in a temporary data folder: a register is created and taken, a session
// opens with 100.00 counted, three sales are rung up from products found by barcode (one with a
// cart discount spread over its lines, one paid by cash with change plus card, one to a named
// customer), a held sale is resumed, and the session closes a cent short. The receipts are
// numbered in order, and the workspace file is read afterwards: expected cash, the stock left,
// the journals balanced and the ledger audit clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/platform/database/direct_database.h"
#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/ledger_audit.h"
#include "testing/temp_dir.h"
#include "tests/cli/shop_console_test.h"

namespace kestrova::cli {
namespace {

constexpr const char* kTill = "seed-money-account-cash-usd";

class PosShiftTest : public ShopConsoleTest {
 protected:
  // A stocked product: 20 on hand at 1.00 each.
  Json product(const std::string& name, const std::string& barcode, const std::string& price) {
    return stockedProduct(name, barcode, price, 20);
  }

  Json saveCart(const Json& cart, Json lines, Json customer = nullptr) {
    Json content = cart["content"];
    content["lines"] = std::move(lines);
    content["customerSyncId"] = std::move(customer);
    return ok(
        "pos-carts.save",
        {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  }

  // Prepares and executes the cart's checkout; the sale's reference.
  std::string checkout(const Json& cart, Json tenders) {
    const Json prepared = ok("pos-checkout.prepare", {{"cartId", cart["cartId"]},
                                                      {"cartRevision", cart["revision"]},
                                                      {"content", cart["content"]},
                                                      {"terms", {{"tenders", tenders}}}});
    const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
    EXPECT_EQ(ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}}), sold)
        << "executing the same key again";
    return sold.value("reference", "");
  }

  static Json tender(const std::string& account, int64_t tendered, int64_t change = 0) {
    return {{"moneyAccountSyncId", account}, {"tenderedMinor", tendered}, {"changeMinor", change}};
  }
};

TEST_F(PosShiftTest, AWholeShiftThroughTheConsole) {
  product("Tea", "111", "2.50");
  product("Cake", "222", "3.00");
  const Json card =
      ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
  ok("customers.create", {{"name", "Rana"}});
  const std::string rana = ok("customers.get", {{"id", 1}})["syncId"];
  const Json session = openFrontTill({card["id"]});
  const std::string cardAccount = card["syncId"];

  // Sale 1: two teas and a cake, 1.00 off the cart, paid in cash.
  Json cart = ok("pos-carts.load")["cart"];
  cart = saveCart(cart, {scanned("a", "111", 2), scanned("b", "222", 1)});
  cart = ok("pos-carts.discount", {{"cartId", cart["cartId"]},
                                   {"revision", cart["revision"]},
                                   {"discountMinor", 10000}})["cart"];
  EXPECT_EQ(cart["content"]["lines"][0]["discountMinor"], 6300);  // 5.00 of 8.00
  EXPECT_EQ(cart["content"]["lines"][1]["discountMinor"], 3700);
  EXPECT_EQ(checkout(cart, {tender(kTill, 70000)}), "MAIN-L01-000001");

  // A cake put on hold, then sale 2: four teas, 10.00 cash with 5.00 change, and 5.00 by card.
  cart = ok("pos-carts.load")["cart"];
  cart = saveCart(cart, {scanned("a", "222", 1)});
  const std::string heldId = cart["cartId"];
  cart = ok("pos-carts.hold", {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}})["cart"];
  EXPECT_EQ(ok("pos-carts.held")["items"].size(), 1u);
  EXPECT_EQ(call("pos-carts.copy-restored", {{"restoredCartId", heldId}})["error"]["code"],
            "pos.checkout_held_sale_unavailable")
      << "only a restored cart is copied";
  EXPECT_EQ(ok("pos-carts.categories"), Json::array()) << "categories are off in a new workspace";
  const Json teas = ok("pos-carts.catalog", {{"text", "te"}, {"category", "none"}});
  ASSERT_EQ(teas["items"].size(), 1u) << "no category filter while categories are off";
  EXPECT_EQ(teas["items"][0]["name"], "Tea");
  EXPECT_EQ(ok("pos-carts.load")["cardSize"], "medium");
  cart = saveCart(cart, {scanned("a", "111", 4)});
  EXPECT_EQ(checkout(cart, {tender(kTill, 100000, 50000), tender(cardAccount, 50000)}),
            "MAIN-L01-000002");

  // Sale 3: the held cake resumed and sold to Rana, paid by card.
  cart = ok("pos-carts.load")["cart"];
  cart = ok(
      "pos-carts.resume",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"heldCartId", heldId}})["cart"];
  EXPECT_EQ(cart["cartId"], heldId);
  EXPECT_EQ(
      call("pos-carts.select-customer", {{"cartId", cart["cartId"]},
                                         {"revision", cart["revision"]},
                                         {"customerSyncId", "no-such-customer"}})["error"]["code"],
      "pos.checkout_customer_required");
  cart = ok("pos-carts.select-customer", {{"cartId", cart["cartId"]},
                                          {"revision", cart["revision"]},
                                          {"customerSyncId", rana}})["cart"];
  EXPECT_EQ(cart["content"]["customerSyncId"], rana);
  EXPECT_EQ(checkout(cart, {tender(cardAccount, 30000)}), "MAIN-L01-000003");

  // Closing a cent short: 100.00 + 7.00 + 5.00 expected in the till.
  const Json expected = ok("pos-sessions.expected-cash", {{"sessionId", session["id"]}});
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0]["money_account_sync_id"] == kTill ? expected[0]["expected_minor"]
                                                          : expected[1]["expected_minor"],
            1120000);
  const Json closed =
      ok("pos-sessions.close",
         {{"sessionId", session["id"]},
          {"closingCash",
           Json::array(
               {{{"moneyAccountSyncId", kTill}, {"currency", "USD"}, {"amount", "111.99"}}})}});
  for (const Json& line : closed["closure"]["closingCash"]) {
    if (line["money_account_sync_id"] != kTill)
      continue;
    EXPECT_EQ(line["expected_minor"], 1120000);
    EXPECT_EQ(line["declared_minor"], 1119900);
    EXPECT_EQ(line["difference_minor"], -100);
  }
  EXPECT_EQ(ok("pos-sessions.reconcile", {{"sessionId", session["id"]}})[0]["cashRevision"], false);
  EXPECT_EQ(call("pos-carts.load")["error"]["code"], "pos.checkout_session_unavailable");
  const std::filesystem::path file = workspaceFile();
  service_.reset();

  app::DirectDatabase database(file);
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    EXPECT_EQ(value("SELECT group_concat(reference, ' ') FROM (SELECT reference FROM "
                    "pos_number_claims ORDER BY sequence)"),
              "MAIN-L01-000001 MAIN-L01-000002 MAIN-L01-000003");
    EXPECT_EQ(value("SELECT group_concat(invoice_number || ':' || payment_type || ':' || "
                    "total_amount_minor, ' ') FROM (SELECT * FROM invoices ORDER BY id)"),
              "MAIN-L01-000001:cash:70000 MAIN-L01-000002:cash:100000 "
              "MAIN-L01-000003:credit:30000");
    EXPECT_EQ(value("SELECT COUNT(*) FROM pos_sales WHERE source_payload IS NOT NULL"), 3);
    // Stock: 20 teas less 6 sold, 20 cakes less 2.
    EXPECT_EQ(value("SELECT group_concat(quantity, ' ') FROM (SELECT SUM(quantity) AS quantity "
                    "FROM inventory_events WHERE archived_at IS NULL GROUP BY product_id ORDER BY "
                    "product_id)"),
              "14.0 18.0");
    // Sales revenue: 7.00 + 10.00 + 3.00 net, as the invoices say.
    EXPECT_EQ(value("SELECT SUM(CASE line.direction WHEN 'credit' THEN line.base_amount_minor "
                    "ELSE -line.base_amount_minor END) FROM journal_lines AS line JOIN accounts "
                    "AS account ON account.id = line.account_id JOIN journal_entries AS entry ON "
                    "entry.id = line.journal_entry_id WHERE entry.source_kind = 'invoice' AND "
                    "coalesce(account.posting_role, account.template_node_key) IN "
                    "('sales_revenue', 'discount_allowed', 'sales_discounts')"),
              200000);
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

TEST_F(PosShiftTest, TheTillsCatalogueSettingsAreSetFromTheConsole) {
  product("Tea", "111", "2.50");
  openFrontTill({}, "10.00");
  // Each row changes what it names and keeps the rest; a refused one changes nothing.
  const struct {
    Json args;
    const char* refusal;
    bool categories;
    const char* cardSize;
    const char* appearance;
  } cases[] = {
      {{{"posCategoriesEnabled", true}}, nullptr, true, "medium", "images"},
      {{{"posCardSize", "large"}}, nullptr, true, "large", "images"},
      {{{"posProductAppearance", "colors"}, {"posCategoriesEnabled", false}},
       nullptr,
       false,
       "large",
       "colors"},
      {{{"posCardSize", "huge"}}, "console.invalid_argument", false, "large", "colors"},
      {{{"posProductAppearance", "pictures"}, {"posCategoriesEnabled", true}},
       "console.invalid_argument",
       false,
       "large",
       "colors"},
      {{{"posCategoriesEnabled", true}, {"posCardSize", "small"}},
       nullptr,
       true,
       "small",
       "colors"},
  };
  for (const auto& row : cases) {
    const Json answer = call("workspace.set-pos-appearance", row.args);
    if (row.refusal)
      EXPECT_EQ(answer["error"]["code"], row.refusal) << row.args.dump();
    else
      EXPECT_TRUE(answer.contains("ok")) << row.args.dump() << " " << answer.dump();
    const Json settings = ok("workspace.settings");
    EXPECT_EQ(settings["posCategoriesEnabled"], row.categories) << row.args.dump();
    EXPECT_EQ(settings["posCardSize"], row.cardSize) << row.args.dump();
    EXPECT_EQ(settings["posProductAppearance"], row.appearance) << row.args.dump();
    const Json sell = ok("pos-carts.load");
    EXPECT_EQ(sell["categoriesEnabled"], row.categories) << row.args.dump();
    EXPECT_EQ(sell["cardSize"], row.cardSize) << row.args.dump();
    EXPECT_EQ(sell["productAppearance"], row.appearance) << row.args.dump();
  }
  // With categories on, the sell screen offers them: all products, and those without one.
  EXPECT_EQ(ok("pos-carts.categories"), Json::parse(R"([{"key":"all"},{"key":"none"}])"));
}

}  // namespace
}  // namespace kestrova::cli
