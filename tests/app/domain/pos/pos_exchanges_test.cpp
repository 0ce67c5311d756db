// Exchanges on a real workspace database: drafts on the open session, their totals, and the
// posting of a cash difference or a waived one, each once. The ledger audit runs after every
// test.
#include "app/domain/pos/pos_exchanges.h"

#include "app/domain/catalog/products.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

class PosExchangesTest : public PosTest {
 protected:
  PosExchangesTest() {
    sessionId_ = openSession(ownedRegister())["id"];
    transaction([&](TransactionContext& tx) {
      ProductInput tea;
      tea.name = "Tea";
      tea.defaultSellingPrice = "2.50";
      tea.trackInventory = false;
      const int64_t id = createProduct(tx, fixture_.services, tea)["id"];
      tea_ = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {id})
                 ->at("sync_id")
                 .get<std::string>();
    });
  }

  Json line(const char* side, const char* key, double quantity, int64_t price) const {
    return {{"side", side},
            {"key", key},
            {"productSyncId", tea_},
            {"quantity", quantity},
            {"unitPriceMinor", price}};
  }

  // 2 returned at 2.50 for 2 at 5.00: a difference of 5.00.
  Json content(bool waive) const {
    return {{"lines", {line("returned", "r1", 2, 25000), line("replacement", "n1", 2, 50000)}},
            {"waiveDifference", waive},
            {"moneyAccountSyncId", "ma-till"}};
  }

  Json save(const Json& given, std::optional<PosExchangeRef> previous = std::nullopt) {
    return run([&](TransactionContext& tx) {
      return saveExchange(tx, a_, given, previous, fixture_.services);
    });
  }

  Json submit(const Json& saved) {
    return run([&](TransactionContext& tx) {
      return submitExchange(tx, a_, {saved["id"], saved["revision"]}, fixture_.services);
    });
  }

  // The exchange's journal as "<direction> <role or code> <units>", in line order.
  std::vector<std::string> journal(int64_t id) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction, coalesce(account.posting_role, "
               "account.template_node_key, account.code) AS account, line.base_amount_minor "
               "FROM journal_lines AS line JOIN journal_entries AS entry ON entry.id = "
               "line.journal_entry_id JOIN accounts AS account ON account.id = line.account_id "
               "WHERE entry.source_kind = 'pos_exchange' AND entry.source_id = ? ORDER BY "
               "line.line_index",
               {id}))
        lines.push_back(row["direction"].get<std::string>() + " " +
                        row["account"].get<std::string>() + " " +
                        std::to_string(row["base_amount_minor"].get<int64_t>()));
    });
    return lines;
  }

  int64_t sessionId_ = 0;
  std::string tea_;
};

TEST_F(PosExchangesTest, ACashDifferenceIsReceivedOnTheAccountAndAWaivedOneIsADiscount) {
  const Json cash = save(content(false));
  EXPECT_EQ(cash["status"], "draft");
  EXPECT_EQ(cash["differenceMinor"], 50000);
  EXPECT_EQ(cash["cashMinor"], 50000);
  const Json posted = submit(cash);
  EXPECT_EQ(posted["status"], "posted");
  EXPECT_EQ(submit(cash), posted) << "posted once";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'pos_exchange'"), 1);
  const std::vector<std::string> cashJournal = journal(cash["id"]);
  ASSERT_EQ(cashJournal.size(), 3u);
  EXPECT_EQ(cashJournal[0], "credit sales_revenue 100000");
  EXPECT_EQ(cashJournal[1], "debit sales_revenue 50000");
  EXPECT_TRUE(cashJournal[2].starts_with("debit ") && cashJournal[2].ends_with(" 50000"))
      << cashJournal[2];
  EXPECT_EQ(run([&](TransactionContext& tx) {
              const Json session = *findPosSessionInTransaction(tx, sessionId_);
              return expectedPosCash(tx, sessionId_, session["openingCash"]);
            })[1]["expected_minor"],
            1000000 + 50000)
      << "the drawer holds the 5.00 received";

  const Json waived = save(content(true));
  EXPECT_EQ(waived["cashMinor"], 0);
  submit(waived);
  EXPECT_EQ(journal(waived["id"]),
            (std::vector<std::string>{"credit sales_revenue 100000", "debit sales_revenue 50000",
                                      "debit discount_allowed 50000"}));

  // Free replacement goods: the zero side posts no line.
  Json free = content(true);
  free["lines"][1]["unitPriceMinor"] = 0;
  const Json gift = save(free);
  submit(gift);
  EXPECT_EQ(journal(gift["id"]), (std::vector<std::string>{"debit sales_revenue 50000",
                                                           "credit discount_earned 50000"}));
}

TEST_F(PosExchangesTest, DraftsAreRevisionedAndBadContentIsRefused) {
  const Json saved = save(content(false));
  const Json revised = save(content(true), PosExchangeRef{saved["id"], saved["revision"]});
  EXPECT_EQ(revised["revision"], 2);
  Json oneSide = content(false);
  oneSide["lines"][1]["side"] = "returned";
  Json noAccount = content(false);
  noAccount.erase("moneyAccountSyncId");
  Json foreignAccount = content(false);
  foreignAccount["moneyAccountSyncId"] = "no-such-account";
  Json huge = content(false);
  huge["lines"][0]["quantity"] = 2e9;
  Json unknown = content(false);
  unknown["lines"][0]["productSyncId"] = "no-product";
  // An active account of the business currency, but not one of this register's.
  Json elsewhere = content(false);
  elsewhere["moneyAccountSyncId"] = run([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO money_accounts (sync_id, name, kind, currency) VALUES ('ma-safe', 'Safe', "
        "'cash', 'USD')");
    return Json("ma-safe");
  });
  const struct {
    const char* name;
    Json content;
    std::optional<PosExchangeRef> previous;
    const char* code;
  } cases[] = {
      {"one side only", oneSide, std::nullopt, "pos.exchange_invalid"},
      {"too large a quantity", huge, std::nullopt, "pos.exchange_invalid"},
      {"unknown product", unknown, std::nullopt, "pos.exchange_invalid"},
      {"cash without an account", noAccount, std::nullopt, "pos.exchange_account_required"},
      {"an unknown account", foreignAccount, std::nullopt, "pos.exchange_account_required"},
      {"an account of no register here", elsewhere, std::nullopt, "pos.exchange_account_required"},
      {"a stale revision", content(false), PosExchangeRef{saved["id"], 1}, "pos.exchange_changed"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                saveExchange(tx, a_, row.content, row.previous, fixture_.services);
              }),
              row.code)
        << row.name;
  }
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              submitExchange(tx, a_, {saved["id"], 1}, fixture_.services);
            }),
            "pos.exchange_changed");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              saveExchange(tx, b_, content(false), std::nullopt, fixture_.services);
            }),
            "pos.exchange_session_required");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_exchanges"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'pos_exchange'"), 0);
}

TEST_F(PosExchangesTest, SubmittingReChecksTheDayTheProductsAndTheCost) {
  // A draft of yesterday is saved again today before it can post.
  const Json yesterday = save(content(false));
  fixture_.clock.advance(24 * 60 * 60 * 1000);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              submitExchange(tx, a_, {yesterday["id"], yesterday["revision"]}, fixture_.services);
            }),
            "pos.exchange_session_changed");
  // A product retired since the draft was saved.
  const Json retired = save(content(false));
  run([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET archived_at = '2026-01-01T00:00:00.000Z' WHERE sync_id = ?",
                {tea_});
    return Json();
  });
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              submitExchange(tx, a_, {retired["id"], retired["revision"]}, fixture_.services);
            }),
            "pos.exchange_references_changed");
  run([&](TransactionContext& tx) {
    tx.runAsync("UPDATE products SET archived_at = NULL WHERE sync_id = ?", {tea_});
    return Json();
  });
  // A stock product that never had a cost cannot come back into stock.
  const std::string jam = run([&](TransactionContext& tx) {
    ProductInput input;
    input.name = "Jam";
    input.trackInventory = true;
    const int64_t id = createProduct(tx, fixture_.services, input)["id"];
    return tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {id})->at("sync_id");
  });
  Json costless = content(true);
  costless["lines"][0]["productSyncId"] = jam;
  const Json draft = save(costless);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              submitExchange(tx, a_, {draft["id"], draft["revision"]}, fixture_.services);
            }),
            "pos.exchange_cost_required");
  // Jam handed out as the replacement instead, in a business that sells only valued stock: none
  // in stock to hand out.
  run([&](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET allow_sale_shortage = 0 WHERE id = 1");
    return Json();
  });
  Json shortJam = content(true);
  shortJam["lines"][1]["productSyncId"] = jam;
  const Json shortDraft = save(shortJam);
  EXPECT_THROW(
      transaction([&](TransactionContext& tx) {
        submitExchange(tx, a_, {shortDraft["id"], shortDraft["revision"]}, fixture_.services);
      }),
      InsufficientValuedStockError);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_exchanges WHERE status = 'posted'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_events WHERE source_kind = 'pos_exchange'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_entries WHERE source_kind = 'pos_exchange'"), 0);
}

TEST_F(PosExchangesTest, AProductMadeAtTheSaleMovesItsComponents) {
  const int64_t location = run([&](TransactionContext& tx) {
    return findPosSessionInTransaction(tx, sessionId_)->at("locationId");
  });
  std::string latte;
  const int64_t cup = run([&](TransactionContext& tx) {
    const int64_t piece = scalarIn(tx, "SELECT id FROM units WHERE sync_id = 'seed-unit-piece'");
    ProductInput cupInput;
    cupInput.name = "Cup";
    cupInput.trackInventory = true;
    cupInput.sellingUnitId = piece;
    const int64_t cupId = createProduct(tx, fixture_.services, cupInput)["id"];
    addOpeningStock(tx, fixture_.services,
                    {cupId, location, 10, "0.40", std::nullopt, "2026-01-01"});
    ProductInput latteInput;
    latteInput.name = "Latte";
    latteInput.trackInventory = false;
    latteInput.sellingUnitId = piece;
    const int64_t latteId = createProduct(tx, fixture_.services, latteInput)["id"];
    saveRecipe(tx, fixture_.services, {latteId, 1, "at_sale", {{cupId, 2}}});
    latte = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {latteId})
                ->at("sync_id")
                .get<std::string>();
    return Json(cupId);
  });
  // Two lattes back for a tea: four cups come back at their 0.40.
  Json lattes = content(true);
  lattes["lines"][0]["productSyncId"] = latte;
  const Json posted = submit(save(lattes));
  ASSERT_EQ(posted["stock"].size(), 1u) << posted.dump();
  EXPECT_EQ(posted["stock"][0]["quantity"], 4.0);
  EXPECT_EQ(posted["stock"][0]["unitCostMinor"], 4000);
  EXPECT_EQ(scalar("SELECT SUM(quantity) FROM inventory_events WHERE product_id = ? AND "
                   "archived_at IS NULL",
                   {cup}),
            14);
}

}  // namespace
}  // namespace kestrova::app::testing
