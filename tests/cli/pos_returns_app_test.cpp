// Returns at the till through the business console, on the real host behind the in-process
// bridge and a perpetual-stock workspace in a temporary data folder: a sale of three lines (with a
// cart discount spread over them) paid by cash and card, a return of part of a line, then of the
// rest of it, then one unit more refused. The workspace file is read afterwards: the line nets add
// up to the line's, the refunds went back to the tenders, the stock came back at the cost the sale
// took, two exchanges (a cash difference and a waived one) are posted once each, and the journals
// are balanced with the ledger audit clean. Exchanges on their own: the stock they move, its cost
// and its journals agree with the stock report and the ledger. A credit sale to a named customer is
// refunded to that customer; a credit note refunded from the drawer counts in its expected cash.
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

constexpr const char* kCash = kShopCash;

class PosReturnsAppTest : public ShopConsoleTest {
 protected:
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
};

TEST_F(PosReturnsAppTest, TwoPartialReturnsOfALineAndAThirdRefused) {
  ok("inventory-method.select-initial", {{"method", "perpetual"}});
  stockedProduct("Tea", "111", "2.50", 4);
  stockedProduct("Cake", "222", "3.00", 20);
  const Json card =
      ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
  const Json session = openFrontTill({card["id"]});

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
                    "event_kind = 'sale_return' AND source_kind = 'credit_note' AND archived_at "
                    "IS NULL"),
              3.0);
    EXPECT_EQ(value("SELECT SUM(remaining_qty) FROM inventory_receipt_layers WHERE product_id = 1 "
                    "AND unit_cost_minor = 30000"),
              10.0);
    // The books and the stock agree: 3 teas at 1.00, 10 at 3.00, 2 exchanged back at the
    // average 33.00 / 13 = 2.5385 that day, and 16 cakes at 1.00 (2 went out as replacements).
    EXPECT_EQ(value("SELECT SUM(remaining_base_cost_minor) FROM inventory_receipt_layers"), 540770);
    EXPECT_EQ(value("SELECT SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
                    "-line.base_amount_minor END) FROM journal_lines AS line JOIN accounts AS "
                    "account ON account.id = line.account_id WHERE "
                    "coalesce(account.posting_role, account.template_node_key) = 'inventory'"),
              540770);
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

TEST_F(PosReturnsAppTest, ExchangesMoveStockAtTheDaysCostAndAgreeWithTheBooks) {
  ok("inventory-method.select-initial", {{"method", "perpetual"}});
  const Json tea = stockedProduct("Tea", "111", "2.50", 4);
  const Json cake = ok("products.create", {{"name", "Cake"},
                                           {"barcode", "222"},
                                           {"defaultSellingPrice", "10.00"},
                                           {"sellingUnitId", 1}});
  ok("products.add-opening-stock",
     {{"id", cake["id"]}, {"quantity", 10}, {"unitCost", "2.00"}, {"effectiveOn", "2026-01-01"}});
  // Jam: none left on hand, so a returned jar comes back at the cost it last came in at.
  const Json jam = ok("products.create", {{"name", "Jam"}, {"sellingUnitId", 1}});
  ok("products.add-opening-stock",
     {{"id", jam["id"]}, {"quantity", 1}, {"unitCost", "4.00"}, {"effectiveOn", "2026-01-01"}});
  ok("products.adjust-stock", {{"id", jam["id"]}, {"quantity", -1}});
  // Honey: tracked, never received: no cost to bring it back at.
  const Json honey = ok("products.create", {{"name", "Honey"}, {"sellingUnitId", 1}});
  const Json session = openFrontTill();
  const std::string today = session["openedAt"].get<std::string>().substr(0, 10);
  // 4 more teas today at 2.00: 8 on hand worth 12.00, an average of 1.50.
  const Json supplier = ok("vendors.create", {{"name", "Supplier"}});
  ok("bills.create",
     {{"input",
       {{"partyId", supplier["id"]},
        {"currency", "USD"},
        {"issuedAt", today},
        {"paymentType", "credit"},
        {"items",
         Json::array({{{"productId", tea["id"]}, {"quantity", 4}, {"unitPrice", "2.00"}}})}}}});

  const auto line = [](const char* side, const char* key, const Json& product, double quantity,
                       int64_t price) {
    return Json{{"side", side},
                {"key", key},
                {"productSyncId", product["syncId"]},
                {"quantity", quantity},
                {"unitPriceMinor", price}};
  };
  const auto save = [&](const Json& lines, bool waive) {
    return call("pos-exchanges.create",
                {{"content",
                  {{"lines", lines}, {"waiveDifference", waive}, {"moneyAccountSyncId", kCash}}}});
  };
  const auto submit = [&](const Json& saved) {
    return call("pos-exchanges.submit", {{"id", saved["id"]}, {"revision", saved["revision"]}});
  };
  // 2 teas back (5.00) for a cake (10.00): 5.00 received in cash, teas back at 1.50.
  const Json paid =
      save({line("returned", "r", tea, 2, 25000), line("replacement", "n", cake, 1, 100000)},
           false)["ok"];
  const Json posted = submit(paid)["ok"];
  ASSERT_EQ(posted["status"], "posted") << posted.dump();
  EXPECT_EQ(submit(paid)["ok"], posted) << "posted once";
  EXPECT_EQ(posted["cashMinor"], 50000);
  EXPECT_EQ(posted["stock"],
            Json::parse(R"([{"productSyncId":")" + tea["syncId"].get<std::string>() +
                        R"(","side":"returned","quantity":2.0,"unitCostMinor":15000},)"
                        R"({"productSyncId":")" +
                        cake["syncId"].get<std::string>() +
                        R"(","side":"replacement","quantity":1.0,"unitCostMinor":null}])"));
  // A cake and a jar back (14.00) for 2 teas (5.00): the 9.00 owed is waived.
  const Json waived =
      save({line("returned", "r", cake, 1, 100000), line("returned", "j", jam, 1, 40000),
            line("replacement", "n", tea, 2, 25000)},
           true)["ok"];
  const Json second = submit(waived)["ok"];
  ASSERT_EQ(second["status"], "posted") << second.dump();
  EXPECT_EQ(second["stock"][0]["unitCostMinor"], 20000) << "the cakes' average that day";
  EXPECT_EQ(second["stock"][1]["unitCostMinor"], 40000) << "the jam's last receipt cost";
  // Honey has no cost at all: refused, and nothing of it is written.
  const Json costless =
      save({line("returned", "r", honey, 1, 10000), line("replacement", "n", tea, 1, 10000)},
           false)["ok"];
  EXPECT_EQ(submit(costless)["error"]["code"], "pos.exchange_cost_required");
  EXPECT_EQ(ok("pos-exchanges.get", {{"id", costless["id"]}})["status"], "draft");
  // A product retired after the draft was saved: its references changed.
  const Json retired = ok("products.create", {{"name", "Old stock"}, {"sellingUnitId", 1}});
  const Json stale =
      save({line("returned", "r", tea, 1, 10000), line("replacement", "n", retired, 1, 10000)},
           false)["ok"];
  ok("products.delete", {{"id", retired["id"]}});
  EXPECT_EQ(submit(stale)["error"]["code"], "pos.exchange_references_changed");

  for (const Json& drawer : ok("pos-sessions.expected-cash", {{"sessionId", session["id"]}}))
    EXPECT_EQ(drawer["expected_minor"], 1050000) << "100.00 + the 5.00 received";
  // The stock report: tea 2 at 1.00 + 4 at 2.00 + 2 at 1.50 = 13.00 (8 on hand); cake 9 at 2.00 +
  // 1 back at 2.00 = 20.00 (10); jam 1 at 4.00; 37.00 in all, as the day's valuation says.
  const auto stock = [&](const Json& product) {
    const Json rows = ok("products.stock", {{"id", product["id"]}});
    return std::to_string(rows[0]["on_hand"].get<double>()) + " " +
           std::to_string(rows[0]["remaining_cost_minor"].get<int64_t>());
  };
  EXPECT_EQ(stock(tea), "8.000000 130000");
  EXPECT_EQ(stock(cake), "10.000000 200000");
  EXPECT_EQ(stock(jam), "1.000000 40000");
  EXPECT_EQ(ok("products.stock-value-as-of", {{"date", today}})["byCurrency"],
            Json::parse(R"([{"currency":"USD","amountMinor":370000}])"));
  const std::filesystem::path file = workspaceFile();
  service_.reset();

  app::DirectDatabase database(file);
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    const auto balance = [&](const std::string& role) {
      return value(
          "SELECT coalesce(SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
          "-line.base_amount_minor END), 0) FROM journal_lines AS line JOIN accounts AS account "
          "ON account.id = line.account_id WHERE coalesce(account.posting_role, "
          "account.template_node_key) = '" +
          role + "'");
    };
    EXPECT_EQ(balance("inventory"), 370000) << "the ledger holds what the stock report does";
    // The exchanges' cost journals, against cost of sales: out went a cake (2.00) and 2 teas
    // (2.00, first in, first out); back came 2 teas (3.00), a cake (2.00) and a jar (4.00).
    EXPECT_EQ(value("SELECT group_concat(line, ', ') FROM (SELECT account.code || ' ' || "
                    "line.direction || ' ' || SUM(line.base_amount_minor) AS line FROM "
                    "journal_lines AS line JOIN journal_entries AS entry ON entry.id = "
                    "line.journal_entry_id JOIN inventory_gl_sources AS source ON "
                    "entry.source_kind = 'inventory_gl' AND entry.source_id = source.id JOIN "
                    "accounts AS account ON account.id = line.account_id WHERE "
                    "source.source_kind = 'pos_exchange' GROUP BY account.code, line.direction "
                    "ORDER BY account.code, line.direction)"),
              "chart:general-trading:inventory credit 40000, chart:general-trading:inventory "
              "debit 90000, chart:general-trading:merchandise_cost credit 90000, "
              "chart:general-trading:merchandise_cost debit 40000");
    EXPECT_EQ(value("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'pos_exchange'"), 2);
    EXPECT_EQ(balance("discount_earned"), -90000);
    EXPECT_EQ(value("SELECT COUNT(*) FROM inventory_events WHERE source_kind = 'pos_exchange' AND "
                    "source_id IN (" +
                    std::to_string(costless["id"].get<int64_t>()) + ", " +
                    std::to_string(stale["id"].get<int64_t>()) + ")"),
              0);
    EXPECT_EQ(value("SELECT SUM(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
                    "-line.base_amount_minor END) FROM journal_lines AS line"),
              0);
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

TEST_F(PosReturnsAppTest, ACreditNoteRefundedFromTheDrawerCountsInItsExpectedCash) {
  const Json session = openFrontTill();
  const std::string today = session["openedAt"].get<std::string>().substr(0, 10);
  const auto expected = [&] {
    return ok("pos-sessions.expected-cash", {{"sessionId", session["id"]}})[0]["expected_minor"];
  };
  // A credit note for a named customer, issued in the back office, then refunded in cash from
  // the drawer's account by a payment allocated to it.
  const Json customer = ok("customers.create", {{"name", "Rana"}});
  const Json note =
      ok("credit-notes.create",
         {{"input",
           {{"partyId", customer["id"]},
            {"currency", "USD"},
            {"issuedAt", today},
            {"paymentType", "credit"},
            {"items",
             Json::array({{{"name", "Goodwill"}, {"quantity", 1}, {"unitPrice", "3.00"}}})}}}});
  const Json refund = ok("payments.create", {{"partyId", customer["id"]},
                                             {"moneyAccountId", 1},
                                             {"direction", "outflow"},
                                             {"amount", "3.00"},
                                             {"currency", "USD"},
                                             {"paidAt", today}});
  EXPECT_EQ(expected(), 1000000) << "not a refund of a note yet";
  ok("payments.allocate", {{"id", refund["id"]},
                           {"targetKind", "credit_note"},
                           {"targetId", note["id"]},
                           {"amountMinor", 30000}});
  EXPECT_EQ(expected(), 970000) << "100.00 − the 3.00 paid out of the drawer";
  const Json listed = ok("pos-sessions.drawer-refunds", {{"sessionId", session["id"]}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["paymentId"], refund["id"]);
  EXPECT_EQ(listed[0]["creditNoteId"], note["id"]);
  EXPECT_EQ(listed[0]["amountMinor"], 30000);

  // Counted at 97.00 and closed; the closure names the note.
  const Json closed = ok(
      "pos-sessions.close",
      {{"sessionId", session["id"]},
       {"closingCash",
        Json::array({{{"moneyAccountSyncId", kCash}, {"currency", "USD"}, {"amount", "97.00"}}})}});
  EXPECT_EQ(closed["closure"]["closingCash"][0]["difference_minor"], 0) << closed.dump();
  // The refund voided afterwards: the drawer should have held 100.00, a revised statement.
  const Json voided = call("payments.cancel", {{"id", refund["id"]}});
  ASSERT_TRUE(voided.contains("ok")) << voided.dump();
  EXPECT_EQ(expected(), 1000000);
  EXPECT_THAT(ok("pos-sessions.drawer-refunds", {{"sessionId", session["id"]}}),
              ::testing::IsEmpty());
  const Json reconciled = ok("pos-sessions.reconcile", {{"sessionId", session["id"]}});
  ASSERT_EQ(reconciled.size(), 1u) << reconciled.dump();
  EXPECT_TRUE(reconciled[0]["cashRevision"].get<bool>()) << reconciled.dump();
  EXPECT_EQ(reconciled[0]["cash"][0]["difference_minor"], -30000) << reconciled.dump();
  const std::filesystem::path file = workspaceFile();
  service_.reset();

  app::DirectDatabase database(file);
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    EXPECT_EQ(value("SELECT json_extract(source_payload, '$.credit_note_sync_ids[0]') FROM "
                    "pos_session_closures"),
              value("SELECT sync_id FROM credit_notes"))
        << "the closure lists the note refunded from the drawer";
    EXPECT_EQ(value("SELECT COUNT(*) FROM pos_reconciliations"), 2)
        << "one at the close, one once the refund was voided";
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

TEST_F(PosReturnsAppTest, ACreditSaleToANamedCustomerIsRefundedToThatCustomer) {
  ok("inventory-method.select-initial", {{"method", "perpetual"}});
  stockedProduct("Tea", "111", "2.50", 4);
  const Json card =
      ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
  const Json session = openFrontTill({card["id"]});
  const Json rana = ok("customers.create", {{"name", "Rana"}});
  // Two teas (5.00) sold to Rana, paid 3.00 cash and 2.00 card.
  Json cart = ok("pos-carts.load")["cart"];
  Json content = cart["content"];
  content["lines"] = {scanned("a", "111", 2)};
  cart = ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  cart = ok("pos-carts.select-customer", {{"cartId", cart["cartId"]},
                                          {"revision", cart["revision"]},
                                          {"customerSyncId", rana["syncId"]}})["cart"];
  const Json prepared =
      ok("pos-checkout.prepare",
         {{"cartId", cart["cartId"]},
          {"cartRevision", cart["revision"]},
          {"content", cart["content"]},
          {"terms",
           {{"tenders",
             Json::array({{{"moneyAccountSyncId", kCash}, {"tenderedMinor", 30000}},
                          {{"moneyAccountSyncId", card["syncId"]}, {"tenderedMinor", 20000}}})}}}});
  const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  const Json found = ok("pos-returns.sale", {{"reference", sold["reference"]}});
  ASSERT_TRUE(found.contains("sale")) << found.dump();
  const std::string saleSyncId = found["sale"]["saleSyncId"];
  // One tea back: 2.50 refunded to Rana, 1.50 in cash and 1.00 to the card.
  EXPECT_EQ(returnOf(saleSyncId, session["id"],
                     Json::array({{{"lineId", "a"}, {"quantity", 1}}}))["reference"],
            "MAIN-L01-RET-000001");
  for (const Json& line : ok("pos-sessions.expected-cash", {{"sessionId", session["id"]}}))
    if (line["money_account_sync_id"] == kCash) {
      EXPECT_EQ(line["expected_minor"], 1015000) << "100.00 + 3.00 − 1.50";
    }
  const std::filesystem::path file = workspaceFile();
  service_.reset();

  app::DirectDatabase database(file);
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    EXPECT_EQ(value("SELECT note.payment_type || ' ' || party.name FROM credit_notes AS note JOIN "
                    "parties AS party ON party.id = note.customer_id"),
              "credit Rana");
    // The refunds are Rana's: outflows allocated to the credit note, one per tender.
    EXPECT_EQ(value("SELECT group_concat(account || ' ' || amount, ', ') FROM (SELECT "
                    "account.name AS account, payment.amount_minor AS amount FROM "
                    "pos_return_payments AS refund JOIN payments AS payment ON payment.id = "
                    "refund.payment_id JOIN money_accounts AS account ON account.id = "
                    "payment.money_account_id JOIN payment_allocations AS allocation ON "
                    "allocation.payment_id = payment.id AND allocation.target_kind = "
                    "'credit_note' JOIN parties AS party ON party.id = payment.party_id WHERE "
                    "payment.direction = 'outflow' AND party.name = 'Rana' ORDER BY "
                    "refund.tender_ordinal)"),
              value("SELECT (SELECT name FROM money_accounts WHERE id = 1) || ' 15000, Card "
                    "10000'"));
    // Rana owes nothing and is owed nothing: sold 5.00, paid 5.00, credited 2.50, refunded 2.50.
    EXPECT_EQ(value("SELECT coalesce(SUM(CASE line.direction WHEN 'debit' THEN "
                    "line.base_amount_minor ELSE -line.base_amount_minor END), 0) FROM "
                    "journal_lines AS line JOIN accounts AS account ON account.id = "
                    "line.account_id WHERE coalesce(account.posting_role, "
                    "account.template_node_key) IN ('accounts_receivable', 'trade_receivables')"),
              0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM journal_lines AS line JOIN accounts AS account ON "
                    "account.id = line.account_id WHERE coalesce(account.posting_role, "
                    "account.template_node_key) IN ('accounts_receivable', 'trade_receivables')"),
              6)
        << "the invoice, the note, the two payments and the two refunds went through the "
           "customers' account";
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

}  // namespace
}  // namespace kestrova::cli
