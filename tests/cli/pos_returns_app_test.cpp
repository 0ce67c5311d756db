// Returns at the till through the business console, on the real host behind the in-process
// bridge and a perpetual-stock workspace in a temporary data folder: a sale of three lines (with a
// cart discount spread over them) paid by cash and card, a return of part of a line, then of the
// rest of it, then one unit more refused. The workspace file is read afterwards: the line nets add
// up to the line's, the refunds went back to the tenders, the stock came back at the cost the sale
// took, two exchanges (a cash difference and a waived one) are posted once each, and the journals
// are balanced with the ledger audit clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/platform/database/direct_database.h"
#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/ledger_audit.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

constexpr const char* kCash = "seed-money-account-cash-usd";

class PosReturnsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    ok("workspaces.create", {{"label", "Shop"}, {"makeActive", true}});
    ok("workspaces.activate", Json::object());
  }

  Json call(const std::string& op, const Json& args = Json::object()) {
    return service_->call(op, args);
  }
  Json ok(const std::string& op, const Json& args = Json::object()) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }

  Json product(const std::string& name, const std::string& barcode, const std::string& price,
               double quantity) {
    const Json created = ok("products.create", {{"name", name},
                                                {"barcode", barcode},
                                                {"defaultSellingPrice", price},
                                                {"sellingUnitId", 1}});
    ok("products.add-opening-stock", {{"id", created["id"]},
                                      {"quantity", quantity},
                                      {"unitCost", "1.00"},
                                      {"effectiveOn", "2026-01-01"}});
    return created;
  }

  Json scanned(const std::string& lineId, const std::string& barcode, double quantity) {
    const Json found = ok("products.by-barcode", {{"barcode", barcode}});
    return {{"lineId", lineId},
            {"productSyncId", found["syncId"]},
            {"unitSyncId", "seed-unit-piece"},
            {"quantity", quantity},
            {"unitPriceMinor", found["defaultSellingPriceMinor"]},
            {"discountMinor", 0}};
  }

  // Draft, prepare and execute a return of the selection; the execution's answer.
  Json returnOf(const std::string& saleSyncId, int64_t sessionId, const Json& selection) {
    const Json draft =
        ok("pos-returns.draft",
           {{"saleSyncId", saleSyncId}, {"sessionId", sessionId}, {"selection", selection}});
    const Json prepared =
        ok("pos-returns.prepare", {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}});
    const Json done = ok("pos-returns.execute", {{"operationKey", prepared["operationKey"]}});
    EXPECT_EQ(ok("pos-returns.execute", {{"operationKey", prepared["operationKey"]}}), done)
        << "executing the same key again";
    EXPECT_EQ(ok("pos-returns.lookup", {{"operationKey", prepared["operationKey"]}})["status"],
              "completed");
    return done;
  }

  std::filesystem::path workspaceFile() {
    const Json workspaces = ok("workspaces.list");
    for (const Json& profile : workspaces["profiles"])
      if (profile["active"].get<bool>())
        return AppPaths::fromEnvironment().roamingData / profile["databaseName"].get<std::string>();
    return {};
  }

  kestrova::testing::TempDir root_;
  kestrova::testing::ScopedXdgHome xdg_{root_.path()};
  std::unique_ptr<FrontEndService> service_;
};

TEST_F(PosReturnsAppTest, TwoPartialReturnsOfALineAndAThirdRefused) {
  ok("inventory-method.select-initial", {{"method", "perpetual"}});
  product("Tea", "111", "2.50", 4);
  product("Cake", "222", "3.00", 20);
  const Json card =
      ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
  const Json till = ok(
      "pos-registers.create",
      {{"name", "Front till"},
       {"locationId", 1},
       {"defaultCurrency", "USD"},
       {"cashAccounts", Json::array({{{"moneyAccountId", 1}}, {{"moneyAccountId", card["id"]}}})}});
  ok("pos-registers.bind", {{"id", till["id"]}});
  const Json session =
      ok("pos-sessions.open",
         {{"registerId", till["id"]},
          {"openingCash",
           Json::array(
               {{{"moneyAccountSyncId", kCash}, {"currency", "USD"}, {"amount", "100.00"}}})}});

  // 3 teas, 2 cakes and 1 tea (16.00), 1.00 off the cart: nets 7.03, 5.63 and 2.34.
  Json cart = ok("pos-carts.load")["cart"];
  Json content = cart["content"];
  content["lines"] = {scanned("a", "111", 3), scanned("b", "222", 2), scanned("c", "111", 1)};
  cart = ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  cart = ok("pos-carts.discount", {{"cartId", cart["cartId"]},
                                   {"revision", cart["revision"]},
                                   {"discountMinor", 10000}})["cart"];
  ASSERT_EQ(cart["content"]["lines"][0]["discountMinor"], 4700);
  const std::string cardAccount = card["syncId"];
  const Json prepared =
      ok("pos-checkout.prepare",
         {{"cartId", cart["cartId"]},
          {"cartRevision", cart["revision"]},
          {"content", cart["content"]},
          {"terms",
           {{"tenders",
             Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", 100000}},
                          {{"moneyAccountSyncId", cardAccount}, {"tenderedMinor", 50000}}})}}}});
  const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  ASSERT_EQ(sold["reference"], "MAIN-L01-000001");
  // Tea received later at a dearer cost: a return must not come back at it.
  const Json supplier = ok("vendors.create", {{"name", "Supplier"}});
  ok("bills.create",
     {{"input",
       {{"partyId", supplier["id"]},
        {"currency", "USD"},
        {"issuedAt", sold["completedAt"].get<std::string>().substr(0, 10)},
        {"paymentType", "credit"},
        {"items", Json::array({{{"productId", 1}, {"quantity", 10}, {"unitPrice", "3.00"}}})}}}});

  const std::filesystem::path file = workspaceFile();
  std::string saleSyncId;
  {
    app::DirectDatabase database(file);
    database.transaction([&](app::TransactionContext& tx) {
      saleSyncId = tx.getFirstAsync("SELECT sync_id FROM pos_sales")->at("sync_id");
    });
  }
  const Json selectOne = Json::array({{{"lineId", "a"}, {"quantity", 1}}});
  EXPECT_EQ(returnOf(saleSyncId, session["id"], selectOne)["reference"], "MAIN-L01-RET-000001");
  EXPECT_EQ(returnOf(saleSyncId, session["id"],
                     Json::array({{{"lineId", "a"}, {"quantity", 2}}}))["reference"],
            "MAIN-L01-RET-000002");
  const Json refused =
      call("pos-returns.draft",
           {{"saleSyncId", saleSyncId}, {"sessionId", session["id"]}, {"selection", selectOne}});
  EXPECT_EQ(refused["error"]["code"], "pos.return_quantity_exceeded") << refused.dump();
  EXPECT_EQ(refused["error"]["message"], "Return quantity exceeds the remaining sold quantity.");
  // Switched to Arabic, the cashier reads the same refusal in Arabic, under the same code.
  ok("app.set-language", {{"language", "ar"}});
  const Json inArabic =
      call("pos-returns.draft",
           {{"saleSyncId", saleSyncId}, {"sessionId", session["id"]}, {"selection", selectOne}});
  EXPECT_EQ(inArabic["error"]["code"], "pos.return_quantity_exceeded") << inArabic.dump();
  EXPECT_EQ(inArabic["error"]["message"], "كمية الإرجاع تتجاوز الكمية المباعة المتبقية.");
  ok("app.set-language", {{"language", "en"}});

  // Exchanges: a cake for a tea with 0.50 paid in cash, then one with the 0.50 waived.
  const std::string cake = ok("products.by-barcode", {{"barcode", "222"}})["syncId"];
  const std::string tea = ok("products.by-barcode", {{"barcode", "111"}})["syncId"];
  for (const bool waive : {false, true}) {
    const Json exchange =
        ok("pos-exchanges.create", {{"content",
                                     {{"lines", Json::array({{{"side", "returned"},
                                                              {"key", "r"},
                                                              {"productSyncId", tea},
                                                              {"quantity", 1},
                                                              {"unitPriceMinor", 25000}},
                                                             {{"side", "replacement"},
                                                              {"key", "n"},
                                                              {"productSyncId", cake},
                                                              {"quantity", 1},
                                                              {"unitPriceMinor", 30000}}})},
                                      {"waiveDifference", waive},
                                      {"moneyAccountSyncId", kCash}}}});
    const Json args = {{"id", exchange["id"]}, {"revision", exchange["revision"]}};
    EXPECT_EQ(ok("pos-exchanges.submit", args)["status"], "posted");
    EXPECT_EQ(ok("pos-exchanges.submit", args)["status"], "posted") << "posted once";
  }

  // A credit note issued outside the till and refunded in cash from the drawer's account.
  ok("credit-notes.create",
     {{"input",
       {{"currency", "USD"},
        {"issuedAt", sold["completedAt"].get<std::string>().substr(0, 10)},
        {"paymentType", "cash"},
        {"items", Json::array({{{"name", "Goodwill"}, {"quantity", 1}, {"unitPrice", "1.00"}}})},
        {"cashTenders", Json::array({{{"amount", "1.00"}, {"moneyAccountId", 1}}})}}}});
  // The drawer: 100.00 + 10.00 sold − 4.68 refunded + 0.50 exchanged − 1.00 credited.
  for (const Json& line : ok("pos-sessions.expected-cash", {{"sessionId", session["id"]}})) {
    if (line["money_account_sync_id"] == kCash) {
      EXPECT_EQ(line["expected_minor"], 1048200) << line.dump();
    }
  }
  service_.reset();

  app::DirectDatabase database(file);
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    EXPECT_EQ(value("SELECT group_concat(net_minor, ' ') FROM (SELECT net_minor FROM "
                    "pos_return_lines ORDER BY id)"),
              "23400 46900")
        << "2.34 + 4.69 = the line's 7.03";
    EXPECT_EQ(value("SELECT group_concat(credit_note_number || ':' || total_amount_minor, ' ') "
                    "FROM (SELECT * FROM credit_notes ORDER BY id)"),
              "MAIN-L01-RET-000001:23400 MAIN-L01-RET-000002:46900 CN-000001:10000");
    // 7.03 back over 10.00 cash and 5.00 card: 4.68 and 2.35, each a posted outflow.
    EXPECT_EQ(value("SELECT group_concat(total, ' ') FROM (SELECT SUM(paid.refunded_minor) AS "
                    "total FROM pos_return_payments AS paid JOIN payments AS payment ON "
                    "payment.id = paid.payment_id AND payment.direction = 'outflow' AND "
                    "payment.amount_minor = paid.refunded_minor GROUP BY paid.tender_ordinal "
                    "ORDER BY paid.tender_ordinal)"),
              "46800 23500");
    // The three teas came back at the 1.00 the sale took, not the 3.00 received since.
    EXPECT_EQ(value("SELECT SUM(remaining_qty) FROM inventory_receipt_layers WHERE product_id = 1 "
                    "AND unit_cost_minor = 10000"),
              3.0);
    EXPECT_EQ(value("SELECT SUM(quantity) FROM inventory_events WHERE product_id = 1 AND "
                    "event_kind = 'sale_return' AND archived_at IS NULL"),
              3.0);
    EXPECT_EQ(value("SELECT SUM(remaining_qty) FROM inventory_receipt_layers WHERE product_id = 1 "
                    "AND unit_cost_minor = 30000"),
              10.0);
    // The books and the stock agree: 3 teas at 1.00, 10 at 3.00 and 18 cakes at 1.00.
    EXPECT_EQ(value("SELECT SUM(remaining_base_cost_minor) FROM inventory_receipt_layers"), 510000);
    EXPECT_EQ(value("SELECT SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
                    "-line.base_amount_minor END) FROM journal_lines AS line JOIN accounts AS "
                    "account ON account.id = line.account_id WHERE "
                    "coalesce(account.posting_role, account.template_node_key) = 'inventory'"),
              510000);
    EXPECT_EQ(value("SELECT SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
                    "-line.base_amount_minor END) FROM journal_lines AS line"),
              0)
        << "the trial balance balances";
    EXPECT_EQ(value("SELECT group_concat(cash_minor, ' ') FROM (SELECT cash_minor FROM "
                    "pos_exchanges WHERE status = 'posted' ORDER BY id)"),
              "5000 0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'pos_exchange'"), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM pos_credit_note_drawer_payments"), 1)
        << "only the note issued outside the till";
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

}  // namespace
}  // namespace kestrova::cli
