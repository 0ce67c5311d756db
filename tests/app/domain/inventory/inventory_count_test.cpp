// Physical stock counts on a real workspace database: the sealed digest bytes (golden vectors made
// with sha256sum over the canonical text), a count of 250 lines over three pages with a gain
// costed at the entered unit cost and a loss taken first in first out, the refusals that leave
// nothing written, and a correction superseding a posted count. The ledger audit runs after
// every scenario, and the stored valuation must equal a full replay.
#include "app/domain/inventory/inventory_counts.h"

#include "app/domain/inventory/inventory_count_digest.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/platform/database/sql_rows.h"
#include "base/sha256.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

TEST(InventoryCountDigest, GoldenVectors) {
  const CountDigestLine gain{"prd-Tea", "loc-main", 12.5, 10, 30000};
  const CountDigestLine loss{"prd-Water", "loc-main", 0, 3, std::nullopt};
  EXPECT_EQ(countDigestSeed("inventory-count-1", "2024-03-31", std::nullopt),
            "8dafeecc3150181f4b6f36063e67dd7aacdbc2f09cacb7d0cf31eb99a2668cc5");
  EXPECT_EQ(countSourceRevision("inventory-count-1", "2024-03-31", std::nullopt, {gain}),
            "4f858696463cedaee11fda1f7568d43963db9f8e04ee2ef99103a7fa10913ef3");
  EXPECT_EQ(countSourceRevision("inventory-count-1", "2024-03-31", std::nullopt, {gain, loss}),
            "4baf8628bd48743f25ef2e420227d570384df6ae0b3c790529e548e74886cf41");
  const std::string page = countPageText("inventory-count-1", 0, {gain, loss});
  EXPECT_EQ(sha256Hex(page), "f15f3ee699922e1aa2da6ab8fddb8e5a9c299a31025839af98a7a849ba00e82d");
  EXPECT_EQ(countPagesDigest({sha256Hex(page)}),
            "65c0cd1f814ac9aa685682183f7fa0992776600c3aa627366226bd96af245122");
  // The chain depends on the order of lines and on the count it belongs to.
  EXPECT_NE(countSourceRevision("inventory-count-1", "2024-03-31", std::nullopt, {loss, gain}),
            countSourceRevision("inventory-count-1", "2024-03-31", std::nullopt, {gain, loss}));
  EXPECT_NE(countSourceRevision("inventory-count-1", "2024-03-31", "inventory-count-0", {gain}),
            countSourceRevision("inventory-count-1", "2024-03-31", std::nullopt, {gain}));
}

class InventoryCountTest : public InventoryTest {
 protected:
  void openingStock(int64_t product, double quantity, const std::string& unitCost,
                    int64_t location = 0) {
    transaction([&](TransactionContext& tx) {
      StockAdjustment opening;
      opening.productId = product;
      opening.locationId = location ? location : mainLocation_;
      opening.quantity = quantity;
      opening.unitCost = unitCost;
      opening.effectiveOn = "2024-01-01";
      addOpeningStock(tx, fixture_.services, opening);
    });
  }

  std::string draft(const std::string& cutoff = "2024-03-31",
                    const std::optional<CountCorrection>& correction = std::nullopt) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      syncId = textMember(createInventoryCountDraft(tx, fixture_.services, cutoff, correction),
                          "sync_id");
    });
    return syncId;
  }

  // Every line the count needs, counted as it stands, with the given changes.
  std::vector<CountLineInput> defaults(const std::string& cutoff = "2024-03-31",
                                       const std::optional<std::string>& corrected = {}) {
    std::vector<CountLineInput> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : readInventoryCountLineDefaults(tx, cutoff, corrected)) {
        const double expected = row.at("expectedQty").get<double>();
        lines.push_back({row.at("productId").get<int64_t>(), row.at("locationId").get<int64_t>(),
                         expected, expected, std::nullopt});
      }
    });
    return lines;
  }

  static CountLineInput& lineOf(std::vector<CountLineInput>& lines, int64_t product) {
    for (CountLineInput& line : lines)
      if (line.productId == product)
        return line;
    throw std::runtime_error("no line for the product");
  }

  void save(const std::string& syncId, const std::vector<CountLineInput>& lines) {
    transaction([&](TransactionContext& tx) {
      saveInventoryCountDraftLines(tx, fixture_.services, syncId, lines);
    });
  }

  Json post(const std::string& syncId) {
    Json posted;
    transaction([&](TransactionContext& tx) {
      posted = postInventoryCount(tx, fixture_.services, syncId);
    });
    return posted;
  }

  Json find(const std::string& syncId) {
    Json found;
    transaction([&](TransactionContext& tx) { found = findInventoryCount(tx, syncId); });
    return found;
  }

  // The code the work fails with, "none" when it succeeds; the transaction rolls back either way.
  std::string failure(const std::function<void(TransactionContext&)>& work) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        work(tx);
        throw std::runtime_error("rollback");
      });
    } catch (const AppError& error) {
      code = error.code();
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()) != "rollback")
        throw;
    }
    return code;
  }

  int64_t countScalar(const std::string& sql) {
    int64_t value = 0;
    transaction(
        [&](TransactionContext& tx) { value = integerMember(*tx.getFirstAsync(sql), "value"); });
    return value;
  }

  // Inventory account balance (debits - credits) and the stock the layers hold, in storage units.
  std::pair<int64_t, int64_t> ledgerAndStock() {
    std::pair<int64_t, int64_t> result;
    transaction([&](TransactionContext& tx) {
      const std::string code = inventoryRoleAccount(tx, "inventory");
      result.first = integerMember(
          *tx.getFirstAsync(
              "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor "
              "ELSE -line.base_amount_minor END), 0) AS value FROM journal_lines AS line JOIN "
              "accounts AS account ON account.id = line.account_id WHERE account.code = ?",
              {code}),
          "value");
      result.second = integerMember(
          *tx.getFirstAsync("SELECT coalesce(sum(remaining_base_cost_minor), 0) AS value FROM "
                            "inventory_receipt_layers"),
          "value");
    });
    return result;
  }

  int64_t countId(const std::string& syncId) { return integerMember(find(syncId), "id"); }
};

TEST_F(InventoryCountTest, CountOfManyLinesPostsPagesAndCostedAdjustments) {
  // 250 products at the main location: Tea gains, Water loses across two layers, the rest agree.
  const int64_t water = newProduct("Water");
  openingStock(productId_, 10, "2.00");
  openingStock(water, 10, "2.00");
  bill(5, "3.00", "2024-02-01", water);
  std::vector<int64_t> others;
  for (int i = 0; i < 248; ++i) {
    others.push_back(newProduct("P" + std::to_string(1000 + i)));
    openingStock(others.back(), 4, "1.00");
  }
  const std::string count = draft();
  std::vector<CountLineInput> lines = defaults();
  ASSERT_EQ(lines.size(), 250u);
  EXPECT_EQ(lineOf(lines, water).expectedQty, 15);
  lineOf(lines, productId_).countedQty = 12.5;
  lineOf(lines, productId_).gainUnitCostMinor = 30000;
  lineOf(lines, water).countedQty = 3;
  save(count, lines);
  const Json posted = post(count);
  EXPECT_EQ(textMember(posted, "state"), "posted");
  EXPECT_EQ(integerMember(posted, "line_count"), 250);
  EXPECT_EQ(integerMember(posted, "page_count"), 3);

  // Pages of 100, 100 and 50 lines, each stored behind its own digest, sealed by the page digest.
  const Json found = find(count);
  std::vector<std::string> digests;
  std::vector<size_t> sizes;
  transaction([&](TransactionContext& tx) {
    for (const Json& page : tx.getAllAsync(
             "SELECT sync_id, content_digest, content_json FROM inventory_count_pages WHERE "
             "count_sync_id = ? ORDER BY page_index",
             {count})) {
      EXPECT_EQ(sha256Hex(textMember(page, "content_json")), textMember(page, "content_digest"));
      sizes.push_back(Json::parse(textMember(page, "content_json")).at("lines").size());
      digests.push_back(textMember(page, "content_digest"));
    }
  });
  EXPECT_THAT(sizes, ElementsAre(100u, 100u, 50u));
  EXPECT_EQ(textMember(posted, "page_digest"), countPagesDigest(digests));
  std::vector<CountDigestLine> sealed;
  for (const Json& line : found.at("lines"))
    sealed.push_back({textMember(line, "product_sync_id"), textMember(line, "location_sync_id"),
                      line.at("counted_qty").get<double>(), line.at("expected_qty").get<double>(),
                      optionalIntegerMember(line, "gain_unit_cost_minor")});
  EXPECT_EQ(textMember(posted, "source_revision"),
            countSourceRevision(count, "2024-03-31", std::nullopt, sealed));

  // The gain of 2.5 at 3.00 costs 7.50; the loss of 12 takes 10 at 2.00 and 2 at 3.00 (26.00).
  std::string inventory;
  transaction([&](TransactionContext& tx) { inventory = inventoryRoleAccount(tx, "inventory"); });
  const int64_t id = countId(count);
  EXPECT_EQ(remainingQuantity(), 12.5);
  EXPECT_EQ(remainingCost(), 200000 + 75000);
  EXPECT_EQ(remainingQuantity(water), 3);
  EXPECT_EQ(remainingCost(water), 90000);
  EXPECT_EQ(issuedCost("adjustment", id), 260000);
  // Gains are other income, losses inventory shrinkage.
  EXPECT_THAT(
      inventoryJournal("adjustment", id),
      ElementsAre("receipt debit " + inventory + " 75000", "receipt credit other_income 75000",
                  "issue credit " + inventory + " 260000",
                  "issue debit chart:general-trading:inventory_shrinkage 260000"));
  for (const Json& line : found.at("lines")) {
    if (textMember(line, "product_sync_id") == "prd-Tea") {
      EXPECT_EQ(integerMember(line, "base_cost_minor"), 75000);
    }
    if (textMember(line, "product_sync_id") == "prd-Water") {
      EXPECT_EQ(integerMember(line, "base_cost_minor"), 260000);
    }
  }
  // Only the two differences moved stock, and the stock report and the ledger agree.
  EXPECT_EQ(countScalar("SELECT count(*) AS value FROM inventory_events WHERE source_kind = "
                        "'adjustment'"),
            2);
  const auto [ledger, stock] = ledgerAndStock();
  EXPECT_EQ(ledger, stock);
}

TEST_F(InventoryCountTest, RefusalsLeaveNothingWritten) {
  const int64_t water = newProduct("Water");
  openingStock(productId_, 10, "2.00");
  openingStock(water, 4, "1.00");
  const std::string count = draft();
  const std::vector<CountLineInput> base = defaults();
  auto edited = [&](const std::function<void(std::vector<CountLineInput>&)>& change) {
    std::vector<CountLineInput> lines = base;
    change(lines);
    return lines;
  };
  struct Case {
    const char* name;
    std::vector<CountLineInput> lines;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"gain without cost", edited([&](auto& l) { lineOf(l, water).countedQty = 6; }),
       "gain_cost_required"},
      {"negative gain cost", edited([&](auto& l) {
         lineOf(l, water).countedQty = 6;
         lineOf(l, water).gainUnitCostMinor = -1;
       }),
       "gain_cost_required"},
      {"negative count", edited([&](auto& l) { lineOf(l, water).countedQty = -1; }),
       "invalid_quantity"},
      {"not a number", edited([&](auto& l) { lineOf(l, water).countedQty = std::nan(""); }),
       "invalid_quantity"},
      {"stale expected quantity", edited([&](auto& l) { lineOf(l, water).expectedQty = 5; }),
       "count_basis_changed"},
      {"unknown product", edited([&](auto& l) { lineOf(l, water).productId = 999999; }),
       "reference_unavailable"},
      {"same pair twice", edited([&](auto& l) { l.push_back(l.front()); }), "invalid_quantity"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                saveInventoryCountDraftLines(tx, fixture_.services, count, c.lines);
              }),
              c.code)
        << c.name;
  EXPECT_EQ(countScalar("SELECT count(*) AS value FROM inventory_count_lines"), 0);

  // Posting needs every product and location, and a second count at the cut-off is refused.
  save(count, {base.front()});
  EXPECT_EQ(
      failure([&](TransactionContext& tx) { postInventoryCount(tx, fixture_.services, count); }),
      "incomplete_count");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createInventoryCountDraft(tx, fixture_.services, "2024-03-31");
            }),
            "count_exists");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createInventoryCountDraft(tx, fixture_.services, "2024-02-30");
            }),
            "invalid_date");

  // A sale after the lines were saved changes the basis: the post is refused, nothing moves.
  save(count, edited([&](auto& l) { lineOf(l, water).countedQty = 1; }));
  invoice(1, "2024-03-15", water);
  EXPECT_EQ(
      failure([&](TransactionContext& tx) { postInventoryCount(tx, fixture_.services, count); }),
      "count_basis_changed");
  EXPECT_EQ(textMember(find(count), "state"), "draft");
  EXPECT_EQ(countScalar("SELECT count(*) AS value FROM inventory_count_pages"), 0);
  EXPECT_EQ(countScalar("SELECT count(*) AS value FROM inventory_events WHERE source_kind = "
                        "'adjustment'"),
            0);

  // A cut-off inside a closed inventory period is refused as closed.
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision) VALUES "
        "('inventory', '2024-01-01', '2024-03-31', 'test-lock')");
  });
  save(count, defaults());
  EXPECT_EQ(
      failure([&](TransactionContext& tx) { postInventoryCount(tx, fixture_.services, count); }),
      "closed_accounting_period");
}

// Two people edit one draft: each replaces the lines only while the stored ones are those they
// last read, so the second save, made from what the first one changed, is refused and the first
// one's lines stay.
TEST_F(InventoryCountTest, ReplacingLinesNeedsTheLinesLastRead) {
  const int64_t water = newProduct("Water");
  openingStock(productId_, 10, "2.00");
  openingStock(water, 4, "1.00");
  const std::string count = draft();
  const std::vector<CountLineInput> base = defaults();
  std::vector<CountLineInput> first = base;
  lineOf(first, water).countedQty = 3;
  std::vector<CountLineInput> second = base;
  lineOf(second, productId_).countedQty = 9;
  const auto replace = [&](const std::vector<CountLineInput>& lines,
                           const std::vector<CountLineInput>& lastSaved) {
    return failure([&](TransactionContext& tx) {
      replaceInventoryCountDraftLines(tx, fixture_.services, count, lines, lastSaved);
    });
  };
  struct Case {
    const char* name;
    std::vector<CountLineInput> lines;
    std::vector<CountLineInput> lastSaved;
    const char* code;
  };
  // failure() rolls back, so each case starts from the draft's first replacement.
  transaction([&](TransactionContext& tx) {
    replaceInventoryCountDraftLines(tx, fixture_.services, count, first, {});
  });
  for (const Case& c : {Case{"read before the first save", second, {}, "count_basis_changed"},
                        Case{"read another value", second, base, "count_basis_changed"},
                        Case{"read fewer lines", second, {first.front()}, "count_basis_changed"}})
    EXPECT_EQ(replace(c.lines, c.lastSaved), c.code) << c.name;
  // Lines counted as "<tea> <water>" quantities.
  const auto counted = [&](double tea, double waterQty) {
    return countScalar(
               "SELECT count(*) AS value FROM inventory_count_lines AS line JOIN products "
               "AS product ON product.sync_id = line.product_sync_id WHERE (product.id "
               "= " +
               std::to_string(productId_) + " AND line.counted_qty = " + std::to_string(tea) +
               ") OR (product.id = " + std::to_string(water) +
               " AND line.counted_qty = " + std::to_string(waterQty) + ")") == 2 &&
           countScalar("SELECT count(*) AS value FROM inventory_count_lines") == 2;
  };
  EXPECT_TRUE(counted(10, 3)) << "the first person's lines stand";
  // Read from what the first person stored, the second replacement goes through.
  transaction([&](TransactionContext& tx) {
    replaceInventoryCountDraftLines(tx, fixture_.services, count, second, first);
  });
  EXPECT_TRUE(counted(9, 4));
}

TEST_F(InventoryCountTest, CorrectionSupersedesThePostedCount) {
  openingStock(productId_, 10, "2.00");
  const std::string first = draft();
  std::vector<CountLineInput> lines = defaults();
  lines.front().countedQty = 8;
  save(first, lines);
  post(first);
  EXPECT_EQ(remainingQuantity(), 8);

  EXPECT_EQ(failure([&](TransactionContext& tx) {
              createInventoryCountDraft(tx, fixture_.services, "2024-03-31",
                                        CountCorrection{first, "  ", "user-1"});
            }),
            "reason_required");
  EXPECT_EQ(
      failure([&](TransactionContext& tx) { postInventoryCount(tx, fixture_.services, first); }),
      "not_draft");

  // The correction counts against the stock without the first count's movement.
  const std::string second = draft("2024-03-31", CountCorrection{first, "recounted", "user-1"});
  std::vector<CountLineInput> recount = defaults("2024-03-31", first);
  ASSERT_EQ(recount.size(), 1u);
  EXPECT_EQ(recount.front().expectedQty, 10);
  recount.front().countedQty = 9;
  save(second, recount);
  post(second);
  EXPECT_EQ(textMember(find(first), "state"), "superseded");
  EXPECT_EQ(textMember(find(second), "supersedes_sync_id"), first);
  EXPECT_EQ(remainingQuantity(), 9);
  EXPECT_EQ(remainingCost(), 180000);
  EXPECT_EQ(countScalar("SELECT count(*) AS value FROM inventory_events WHERE source_kind = "
                        "'adjustment' AND archived_at IS NULL"),
            1);
  const auto [ledger, stock] = ledgerAndStock();
  EXPECT_EQ(ledger, stock);
}

}  // namespace
}  // namespace kestrova::app::testing
