// A shop restores a backup and sells again, through `kestrova workspace backup|restore` and
// `kestrova app` processes on the real host and a workspace file in a temporary folder: a sale is
// made and a second cart is being filled when the backup is saved; another sale follows; then the
// backup is restored. The restored register must be taken again on this device (a recovery
// binding), its old session closes although the restored cart still has lines, a new session
// opens, the restored cart is copied and sold under a receipt number the lost sale did not use,
// and the workspace file's ledger audit is clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/platform/database/direct_database.h"
#include "testing/ledger_audit.h"
#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

constexpr const char* kRestoreTill = "seed-money-account-cash-usd";

std::string line(const std::string& op, const Json& args = Json::object()) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

Json counted(const std::string& amount) {
  return Json::array(
      {{{"moneyAccountSyncId", kRestoreTill}, {"currency", "USD"}, {"amount", amount}}});
}

class PosRestoreTest : public testing::ActivatedWorkspaceTest {
 protected:
  std::filesystem::path workspaceFile() const {
    return root.path() / "share" / "com.dovik-desk.app" / "doviklite.db";
  }

  // The "ok" answers of the requests, one process; a test failure for any error answer.
  std::vector<Json> oks(const std::string& input) {
    std::vector<Json> answers = app(input);
    for (Json& answer : answers) {
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
      answer = answer.value("ok", Json());
    }
    return answers;
  }

  Json cartWithTeas(const Json& cart, double quantity) {
    Json content = cart["content"];
    content["lines"] = Json::array({{{"lineId", "tea"},
                                     {"productSyncId", teaSyncId_},
                                     {"unitSyncId", "seed-unit-piece"},
                                     {"quantity", quantity},
                                     {"unitPriceMinor", 25000},
                                     {"discountMinor", 0}}});
    return oks(line("pos-carts.save", {{"cartId", cart["cartId"]},
                                       {"revision", cart["revision"]},
                                       {"content", content}}))[0]["cart"];
  }

  // Pays the cart in cash, exactly; the sale's reference.
  std::string sell(const Json& cart, int64_t totalMinor) {
    const Json prepared = oks(line(
        "pos-checkout.prepare", {{"cartId", cart["cartId"]},
                                 {"cartRevision", cart["revision"]},
                                 {"content", cart["content"]},
                                 {"terms",
                                  {{"tenders", Json::array({{{"moneyAccountSyncId", kRestoreTill},
                                                             {"tenderedMinor", totalMinor},
                                                             {"changeMinor", 0}}})}}}}))[0];
    return oks(line("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}}))[0].value(
        "reference", "");
  }

  testing::ProcessResult workspace(const std::string& arguments) {
    return testing::runKestrova("workspace " + arguments, "", root);
  }

  std::string teaSyncId_;
};

TEST_F(PosRestoreTest, ARestoredShopRecoversItsRegisterClosesTheOldSessionAndSellsAgain) {
  const std::vector<Json> shop =
      oks(line("products.create",
               {{"name", "Tea"}, {"defaultSellingPrice", "2.50"}, {"sellingUnitId", 1}}) +
          line("products.add-opening-stock",
               {{"id", 1}, {"quantity", 20}, {"unitCost", "1.00"}, {"effectiveOn", "2026-01-01"}}) +
          line("pos-registers.create", {{"name", "Front till"},
                                        {"locationId", 1},
                                        {"defaultCurrency", "USD"},
                                        {"cashAccounts", Json::array({{{"moneyAccountId", 1}}})}}) +
          line("pos-registers.bind", {{"id", 1}}) +
          line("pos-sessions.open", {{"registerId", 1}, {"openingCash", counted("100.00")}}) +
          line("pos-carts.load"));
  ASSERT_EQ(shop.size(), 6u);
  teaSyncId_ = shop[0]["syncId"];
  EXPECT_EQ(sell(cartWithTeas(shop[5]["cart"], 2), 50000), "MAIN-L01-000001");
  const Json restoredCart = cartWithTeas(oks(line("pos-carts.load"))[0]["cart"], 1);

  const std::filesystem::path backup = root.path() / "saved" / "shop-backup.db";
  std::filesystem::create_directories(backup.parent_path());
  const testing::ProcessResult saved = workspace("backup '" + backup.string() + "'");
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, backup.string() + "\n");

  // After the backup: the filled cart is held and three teas are sold. The restore loses this
  // sale, but not the receipt number it took.
  const Json held = oks(line("pos-carts.hold", {{"cartId", restoredCart["cartId"]},
                                                {"revision", restoredCart["revision"]}}))[0];
  EXPECT_EQ(sell(cartWithTeas(held["cart"], 3), 75000), "MAIN-L01-000002");

  const testing::ProcessResult restored = workspace("restore '" + backup.string() + "'");
  ASSERT_EQ(restored.status, 0) << restored.err;

  const std::vector<Json> after =
      app(line("pos-carts.load") +
          line("pos-sessions.open", {{"registerId", 1}, {"openingCash", counted("105.00")}}) +
          line("pos-registers.bind", {{"id", 1}}) +
          line("pos-sessions.expected-cash", {{"sessionId", 1}}) +
          line("pos-sessions.close", {{"sessionId", 1}, {"closingCash", counted("105.00")}}) +
          line("pos-sessions.open", {{"registerId", 1}, {"openingCash", counted("105.00")}}) +
          line("pos-carts.load") +
          line("pos-carts.copy-restored", {{"restoredCartId", restoredCart["cartId"]}}));
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[0]["error"]["code"], "pos.checkout_binding_unavailable")
      << "the restored register is not this device's until it is recovered";
  EXPECT_EQ(after[1]["error"]["code"], "pos.register_not_bound");
  EXPECT_EQ(after[2]["ok"]["ownedHere"], true) << after[2].dump();
  EXPECT_EQ(after[2]["ok"]["epoch"], 2);
  EXPECT_EQ(after[3]["ok"][0]["expected_minor"], 1050000) << "100.00 and the restored sale";
  ASSERT_TRUE(after[4].contains("ok"))
      << "the restored cart's lines keep no session open: " << after[4].dump();
  EXPECT_EQ(after[4]["ok"]["status"], "closed");
  ASSERT_TRUE(after[5].contains("ok")) << after[5].dump();
  EXPECT_EQ(after[5]["ok"]["id"], 2);
  ASSERT_TRUE(after[6].contains("ok")) << after[6].dump();
  EXPECT_TRUE(after[6]["ok"]["cart"]["content"]["lines"].empty());
  ASSERT_TRUE(after[7].contains("ok")) << after[7].dump();
  const Json copy = after[7]["ok"]["cart"];
  EXPECT_NE(copy["cartId"], restoredCart["cartId"]);
  EXPECT_EQ(copy["content"]["lines"], restoredCart["content"]["lines"]);
  EXPECT_EQ(copy["fenced"], false);

  EXPECT_EQ(sell(copy, 25000), "MAIN-L02-000001")
      << "a new series: the lost sale's MAIN-L01-000002 is never given twice";
  EXPECT_EQ(
      app(line("pos-carts.copy-restored",
               {{"restoredCartId", restoredCart["cartId"]}}))[0]["ok"]["cart"]["content"]["lines"],
      restoredCart["content"]["lines"])
      << "a restored cart may be copied again: the copy, not the restored record, was sold";

  app::DirectDatabase database(workspaceFile());
  database.transaction([&](app::TransactionContext& tx) {
    const auto value = [&](const std::string& sql) {
      return tx.getFirstAsync(sql)->begin().value();
    };
    EXPECT_EQ(value("SELECT group_concat(reference, ' ') FROM (SELECT reference FROM "
                    "pos_number_claims ORDER BY reference)"),
              "MAIN-L01-000001 MAIN-L02-000001");
    EXPECT_EQ(value("SELECT group_concat(invoice_number, ' ') FROM (SELECT invoice_number FROM "
                    "invoices ORDER BY id)"),
              "MAIN-L01-000001 MAIN-L02-000001");
    EXPECT_EQ(value("SELECT json_extract(source_payload, '$.binding_action') FROM "
                    "pos_register_bindings WHERE epoch = 2"),
              "recovery");
    EXPECT_EQ(value("SELECT COUNT(*) FROM pos_local_binding_fences"), 1);
    EXPECT_EQ(value("SELECT group_concat(fenced, ' ') FROM (SELECT fenced FROM pos_carts WHERE "
                    "cart_id = '" +
                    restoredCart["cartId"].get<std::string>() + "')"),
              "1");
    // Stock: 20 teas less 2 before the backup and 1 after the restore.
    EXPECT_EQ(value("SELECT SUM(quantity) FROM inventory_events WHERE archived_at IS NULL"), 17.0);
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
  });
}

TEST_F(PosRestoreTest, AFileThatIsNoBackupIsRefusedAndTheWorkspaceKept) {
  oks(line("products.create", {{"name", "Tea"}, {"sellingUnitId", 1}}));
  const std::filesystem::path text = root.path() / "notes.db";
  {
    std::ofstream out(text);
    out << "not a database, only some notes that are long enough\n";
  }
  const struct {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"restore '" + text.string() + "'", 1, "Selected file is not a valid SQLite backup."},
      {"restore '" + (root.path() / "absent.db").string() + "'", 1,
       "Unable to read selected backup: "},
      {"restore", 2, "restore takes 1 argument"},
      {"backup", 2, "backup takes 1 argument"},
  };
  for (const auto& row : cases) {
    const testing::ProcessResult result = workspace(row.arguments);
    EXPECT_EQ(result.status, row.status) << row.arguments;
    EXPECT_NE(result.err.find(row.message), std::string::npos)
        << row.arguments << ": " << result.err;
  }
  EXPECT_EQ(oks(line("products.list"))[0]["rows"].size(), 1u) << "the workspace is as it was";
}

}  // namespace
}  // namespace kestrova
