// Inventory periods and their closes on a real workspace database, under the periodic method: the
// close of a period with opening stock, a purchase and a sale posts the cost of sales that the
// counted stock implies, clears purchase holding and agrees with the profit and loss report; the
// blockers and refusals (gaps, a missing or changed count, a posting into a closed period, an
// older close reopened before a newer one); reopening reverses the journal exactly. The ledger
// audit runs after every scenario, and the stored valuation must equal a full replay.
#include "app/domain/inventory/inventory_closes.h"

#include "app/domain/inventory/inventory_counts.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_policy.h"
#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/domain/inventory/value_adjustments.h"
#include "app/domain/ledger/book_locks.h"
#include "app/domain/reports/standard_reports.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

TEST(InventoryClosePlan, PeriodicPairsAndCostOfSales) {
  CloseAmounts amounts;
  amounts.openingMinor = 10000000;
  amounts.purchasesGrossMinor = 5000000;
  amounts.closingMinor = 7000000;
  ClosePlan plan = planPeriodicInventoryClose(amounts);
  EXPECT_EQ(plan.costOfSalesMinor, 8000000);
  std::vector<std::string> lines;
  for (const PlannedCloseLine& line : plan.lines)
    lines.push_back(line.direction + " " + line.accountRole + " " +
                    std::to_string(line.amountMinor));
  EXPECT_THAT(lines, ElementsAre("debit cost_of_sales 10000000", "credit inventory 10000000",
                                 "debit cost_of_sales 5000000", "credit purchase_holding 5000000",
                                 "debit inventory 7000000", "credit cost_of_sales 7000000"));
  // A negative purchase amount swaps its pair; shortages and gains post their own pairs.
  amounts.purchasesGrossMinor = -100;
  amounts.shortageMinor = 300;
  amounts.gainMinor = 200;
  plan = planPeriodicInventoryClose(amounts);
  EXPECT_EQ(plan.lines.at(2).accountRole, "purchase_holding");
  EXPECT_EQ(plan.lines.at(2).direction, "debit");
  EXPECT_EQ(plan.costOfSalesMinor, 10000000 - 100 - 7000000 - 300 + 200);
  amounts.closingMinor = -1;
  EXPECT_THROW(planPeriodicInventoryClose(amounts), InventoryAccountingError);
  // The perpetual method posts only the release of earlier write-downs.
  EXPECT_TRUE(planPerpetualInventoryClose(0).lines.empty());
  EXPECT_EQ(planPerpetualInventoryClose(500).lines.at(0).accountRole, "inventory");
}

class InventoryCloseTest : public InventoryTest {
 protected:
  InventoryCloseTest() {
    // The new business's periodic method, in force from the first day.
    transaction([](TransactionContext& tx) {
      tx.runAsync("DELETE FROM inventory_policy_revisions WHERE sync_id = 'policy-perpetual'");
    });
  }

  // Opening stock 1,000.00 (100 at 10.00), purchases 500.00 (50 at 10.00), a sale of 80.
  void januaryActivity() {
    transaction([&](TransactionContext& tx) {
      StockAdjustment opening;
      opening.productId = productId_;
      opening.locationId = mainLocation_;
      opening.quantity = 100;
      opening.unitCost = "10.00";
      opening.effectiveOn = "2024-01-01";
      addOpeningStock(tx, fixture_.services, opening);
    });
    bill(50, "10.00", "2024-01-10");
    invoice(80, "2024-01-20");
  }

  // A posted count at the date that finds the stock as it stands.
  std::string countAt(const std::string& date) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      syncId = textMember(createInventoryCountDraft(tx, fixture_.services, date), "sync_id");
      std::vector<CountLineInput> lines;
      for (const Json& row : readInventoryCountLineDefaults(tx, date)) {
        const double expected = row.at("expectedQty").get<double>();
        lines.push_back({row.at("productId").get<int64_t>(), row.at("locationId").get<int64_t>(),
                         expected, expected, std::nullopt});
      }
      saveInventoryCountDraftLines(tx, fixture_.services, syncId, lines);
      postInventoryCount(tx, fixture_.services, syncId);
    });
    return syncId;
  }

  std::string draft(const std::string& start, const std::string& end) {
    std::string syncId;
    transaction([&](TransactionContext& tx) {
      syncId = textMember(createInventoryCloseDraft(tx, fixture_.services, start, end), "sync_id");
    });
    return syncId;
  }

  Json close(const std::string& start, const std::string& end) {
    const std::string syncId = draft(start, end);
    Json closed;
    transaction([&](TransactionContext& tx) {
      reviewInventoryClose(tx, fixture_.services, start, end);
      closed = approveInventoryClose(tx, fixture_.services, syncId, "installation-1");
    });
    return closed;
  }

  std::string failure(const std::function<void(TransactionContext&)>& work) {
    std::string code = "none";
    try {
      transaction([&](TransactionContext& tx) {
        work(tx);
        throw std::runtime_error("rollback");
      });
    } catch (const AppError& error) {
      code = error.code();
      message_ = error.what();
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()) != "rollback")
        throw;
    }
    return code;
  }

  // "<direction> <account code> <units>" of the entry of the source.
  std::vector<std::string> entryLines(const std::string& sourceKind, int64_t sourceId) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction, account.code, line.base_amount_minor FROM journal_entries "
               "AS entry JOIN journal_lines AS line ON line.journal_entry_id = entry.id JOIN "
               "accounts AS account ON account.id = line.account_id WHERE entry.source_kind = ? "
               "AND entry.source_id = ? ORDER BY line.line_index",
               {sourceKind, sourceId}))
        lines.push_back(textMember(row, "direction") + " " + textMember(row, "code") + " " +
                        std::to_string(integerMember(row, "base_amount_minor")));
    });
    return lines;
  }

  int64_t balanceOf(const std::string& code) {
    int64_t balance = 0;
    transaction([&](TransactionContext& tx) {
      balance = integerMember(
          *tx.getFirstAsync("SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN "
                            "line.base_amount_minor ELSE -line.base_amount_minor END), 0) AS b "
                            "FROM journal_lines AS line JOIN accounts AS account ON account.id = "
                            "line.account_id WHERE account.code = ?",
                            {code}),
          "b");
    });
    return balance;
  }

  std::optional<Json> rowOf(const std::string& sql) {
    std::optional<Json> row;
    transaction([&](TransactionContext& tx) { row = tx.getFirstAsync(sql); });
    return row;
  }

  int64_t rows(const std::string& table) {
    int64_t count = 0;
    transaction([&](TransactionContext& tx) {
      count = integerMember(*tx.getFirstAsync("SELECT count(*) AS n FROM " + table), "n");
    });
    return count;
  }

  // The code a document submission fails with ("none" when it goes through).
  std::string refusal(const std::function<void()>& submit) {
    try {
      submit();
    } catch (const AppError& error) {
      message_ = error.what();
      return error.code();
    }
    return "none";
  }

  std::string message_;
};

TEST_F(InventoryCloseTest, PeriodicClosePostsCostOfSalesAndAgreesWithTheReports) {
  januaryActivity();
  countAt("2024-01-31");
  const std::string syncId = draft("2024-01-01", "2024-01-31");
  InventoryClosePreview preview;
  transaction([&](TransactionContext& tx) {
    preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
  });
  EXPECT_THAT(preview.blockers, ::testing::IsEmpty());
  EXPECT_EQ(preview.method, "periodic");
  EXPECT_EQ(preview.amounts.openingMinor, 10000000);
  EXPECT_EQ(preview.amounts.purchasesGrossMinor, 5000000);
  EXPECT_EQ(preview.amounts.closingMinor, 7000000);
  EXPECT_EQ(preview.plan.costOfSalesMinor, 8000000);

  transaction([&](TransactionContext& tx) {
    const Json reviewed = reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31");
    EXPECT_EQ(textMember(reviewed, "state"), "reviewed");
    EXPECT_EQ(textMember(reviewed, "evidence_digest"), preview.evidenceDigest);
    // Reviewing again with the same facts answers the same review.
    EXPECT_EQ(textMember(reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31"),
                         "sync_id"),
              syncId);
    EXPECT_EQ(
        textMember(approveInventoryClose(tx, fixture_.services, syncId, "installation-1"), "state"),
        "closed");
  });
  // The frozen evidence stays behind its digest.
  EXPECT_EQ(rows("accounting_close_evidence"), 1);
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              tx.runAsync("UPDATE accounting_close_evidence SET content_json = '{}'");
            }),
            "");
  int64_t closeId = 0;
  transaction([&](TransactionContext& tx) {
    closeId = integerMember(findInventoryClose(tx, syncId), "id");
  });
  const std::string inventory = "chart:general-trading:inventory";
  const std::string cost = "chart:general-trading:merchandise_cost";
  EXPECT_THAT(entryLines("inventory_close", closeId),
              ElementsAre("debit " + cost + " 10000000", "credit " + inventory + " 10000000",
                          "debit " + cost + " 5000000", "credit purchase_holding 5000000",
                          "debit " + inventory + " 7000000", "credit " + cost + " 7000000"));
  EXPECT_EQ(balanceOf("purchase_holding"), 0);
  EXPECT_EQ(balanceOf(inventory), 7000000);
  EXPECT_EQ(balanceOf(cost), 8000000);

  ReportRequest request;
  request.filters.from = "2024-01-01";
  request.filters.to = "2024-01-31";
  ReportOptions options;
  options.today = "2024-12-31";
  options.complete = true;
  StandardReport report;
  transaction([&](TransactionContext& tx) {
    report = getStandardReport(tx, "profit-and-loss", request, options);
  });
  EXPECT_EQ(report.summary["revenue"], "720.0000") << report.summary;
  EXPECT_EQ(report.summary["netProfit"], "-80.0000") << report.summary;

  // The period is locked: a sale dated inside it is refused and nothing is written.
  const int64_t invoices = rows("invoices");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-01-15"); }), "closed_accounting_period");
  EXPECT_EQ(message_, "Accounting period is closed for 2024-01-15");
  EXPECT_EQ(rows("invoices"), invoices);
}

TEST_F(InventoryCloseTest, PeriodsFollowEachOtherAndBlockersStopTheReview) {
  januaryActivity();
  draft("2024-01-01", "2024-01-31");
  struct Case {
    const char* start;
    const char* end;
    const char* code;
  };
  for (const Case& c : {Case{"2024-03-01", "2024-03-31", "period_gap"},
                        Case{"2024-01-15", "2024-02-15", "period_conflict"},
                        Case{"2024-02-10", "2024-02-01", "invalid_date"}})
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                createInventoryCloseDraft(tx, fixture_.services, c.start, c.end);
              }),
              c.code)
        << c.start;
  // A draft's period moves under the same checks, itself left out; January is followed by
  // February, which may then grow to the end of March.
  const std::string january =
      textMember(*rowOf("SELECT sync_id FROM accounting_closes"), "sync_id");
  const std::string february = draft("2024-02-01", "2024-02-29");
  struct Move {
    std::string syncId;
    const char* start;
    const char* end;
    const char* code;
  };
  for (const Move& m :
       {Move{january, "2024-01-01", "2024-01-30", "period_gap"},
        Move{february, "2024-01-20", "2024-02-29", "period_conflict"},
        Move{february, "2024-02-02", "2024-02-29", "period_gap"},
        Move{february, "2024-02-29", "2024-02-01", "invalid_date"},
        Move{"inventory-close-none", "2024-02-01", "2024-02-29", "reference_unavailable"}})
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                updateInventoryCloseDraft(tx, fixture_.services, m.syncId, m.start, m.end);
              }),
              m.code)
        << m.start << " " << m.end;
  transaction([&](TransactionContext& tx) {
    const Json moved =
        updateInventoryCloseDraft(tx, fixture_.services, february, "2024-02-01", "2024-03-31");
    EXPECT_EQ(textMember(moved, "ends_on"), "2024-03-31");
    EXPECT_EQ(textMember(moved, "state"), "draft");
  });
  // Without a count at the end date the review is blocked.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31");
            }),
            "close_blocked");
  EXPECT_NE(message_.find("missing_cutoff_count"), std::string::npos) << message_;
  // A first period that starts after the stock first moved leaves activity out.
  transaction([&](TransactionContext& tx) {
    const InventoryClosePreview late = previewInventoryClose(tx, "2024-01-05", "2024-01-31");
    EXPECT_THAT(late.blockers, ::testing::Contains("first_period_omits_inventory_activity"));
  });

  // A sale after the review changes the count's basis: approval is refused, nothing is posted.
  const std::string count = countAt("2024-01-31");
  std::string syncId;
  transaction([&](TransactionContext& tx) {
    syncId = textMember(reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31"),
                        "sync_id");
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              updateInventoryCloseDraft(tx, fixture_.services, syncId, "2024-01-01", "2024-01-31");
            }),
            "not_draft");
  invoice(1, "2024-01-25");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              approveInventoryClose(tx, fixture_.services, syncId, "installation-1");
            }),
            "count_basis_changed");
  EXPECT_EQ(rows("accounting_locks"), 0);
  EXPECT_EQ(entryLines("inventory_close", 1).size(), 0u);
  transaction([&](TransactionContext& tx) { EXPECT_FALSE(inventoryCountBasisHolds(tx, count)); });
}

TEST_F(InventoryCloseTest, ReopeningGoesNewestFirstAndReversesTheJournal) {
  januaryActivity();
  countAt("2024-01-31");
  const Json january = close("2024-01-01", "2024-01-31");
  invoice(10, "2024-02-10");
  countAt("2024-02-29");
  const Json february = close("2024-02-01", "2024-02-29");
  // February: opening 700.00, no purchases, ending 600.00 (60 at 10.00).
  EXPECT_EQ(integerMember(february, "opening_minor"), 7000000);
  EXPECT_EQ(integerMember(february, "closing_minor"), 6000000);

  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reopenInventoryClose(tx, fixture_.services,
                                   {textMember(january, "sync_id"), "late bill", "user-1"});
            }),
            "dependent_close");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reopenInventoryClose(tx, fixture_.services,
                                   {textMember(february, "sync_id"), " ", "user-1"});
            }),
            "reason_required");
  transaction([&](TransactionContext& tx) {
    const Json reopened = reopenInventoryClose(
        tx, fixture_.services, {textMember(february, "sync_id"), "late bill", "user-1"});
    EXPECT_EQ(textMember(reopened, "state"), "superseded");
    EXPECT_EQ(textMember(reopened, "correction_reason"), "late bill");
  });
  // The reversal swaps every line of the close journal.
  const int64_t februaryId = integerMember(february, "id");
  std::vector<std::string> swapped;
  for (std::string line : entryLines("inventory_close", februaryId))
    swapped.push_back(line.rfind("debit", 0) == 0 ? "credit" + line.substr(5)
                                                  : "debit" + line.substr(6));
  EXPECT_EQ(entryLines("inventory_close_reversal", februaryId), swapped);
  EXPECT_EQ(rows("accounting_close_reopenings"), 1);
  // February is open again for stock; January stays locked.
  invoice(1, "2024-02-20");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-01-31"); }), "closed_accounting_period");
  // The reopened close is revised into a new draft revision of its period.
  transaction([&](TransactionContext& tx) {
    const Json revised =
        reviseInventoryCloseReview(tx, fixture_.services, textMember(february, "sync_id"));
    EXPECT_EQ(integerMember(revised, "revision"), 2);
    EXPECT_EQ(textMember(revised, "state"), "draft");
    EXPECT_EQ(textMember(reviseInventoryCloseReview(tx, fixture_.services,
                                                    textMember(february, "sync_id")),
                         "sync_id"),
              textMember(revised, "sync_id"));
  });
}

// Under the perpetual method the books already hold the stock: the close posts nothing (there is
// no write-down to release) and only locks the period, once ledger and stock agree.
class PerpetualCloseTest : public InventoryCloseTest {
 protected:
  PerpetualCloseTest() { usePerpetualMethod(); }
};

TEST_F(PerpetualCloseTest, ClosePostsNothingAndLocksThePeriod) {
  januaryActivity();
  countAt("2024-01-31");
  InventoryClosePreview preview;
  transaction([&](TransactionContext& tx) {
    preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
  });
  EXPECT_EQ(preview.method, "perpetual");
  EXPECT_THAT(preview.blockers, ::testing::IsEmpty());
  EXPECT_TRUE(preview.plan.lines.empty());
  EXPECT_EQ(preview.amounts.inventoryGlMinor, 7000000);
  EXPECT_EQ(preview.amounts.closingMinor, 7000000);
  const Json closed = close("2024-01-01", "2024-01-31");
  EXPECT_EQ(textMember(closed, "state"), "closed");
  EXPECT_TRUE(entryLines("inventory_close", integerMember(closed, "id")).empty());
  EXPECT_EQ(refusal([&] { invoice(1, "2024-01-31"); }), "closed_accounting_period");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-02-01"); }), "none");
}

TEST_F(InventoryCloseTest, BookLocksCloseTheBooksUpToTheirDateUntilLifted) {
  januaryActivity();
  transaction([&](TransactionContext& tx) {
    lockBooksThrough(tx, fixture_.services, "2024-03-31", "March is finished");
  });
  EXPECT_EQ(refusal([&] { invoice(1, "2024-03-31"); }), "closed_accounting_period");
  EXPECT_EQ(message_, "Accounting period is closed for 2024-03-31");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-04-01"); }), "none");
  struct Case {
    const char* endsOn;
    const char* reason;
    const char* code;
  };
  for (const Case& c : {Case{"2024-03-31", "again", "lock_not_later"},
                        Case{"2024-02-28", "earlier", "lock_not_later"},
                        Case{"2024-04-31", "no such day", "invalid_date"},
                        Case{"2024-04-30", "  ", "reason_required"}})
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                lockBooksThrough(tx, fixture_.services, c.endsOn, c.reason);
              }),
              c.code)
        << c.endsOn;
  transaction([&](TransactionContext& tx) {
    lockBooksThrough(tx, fixture_.services, "2024-04-30", "April too");
    // Lifting takes the newest lock away first: March stays locked.
    EXPECT_EQ(textMember(liftNewestBookLock(tx, fixture_.services, "April correction"), "ends_on"),
              "2024-04-30");
  });
  EXPECT_EQ(refusal([&] { invoice(1, "2024-04-15"); }), "none");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-03-15"); }), "closed_accounting_period");
  transaction([&](TransactionContext& tx) {
    liftNewestBookLock(tx, fixture_.services, "March correction");
  });
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              liftNewestBookLock(tx, fixture_.services, "nothing left");
            }),
            "no_book_lock");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-03-15"); }), "none");
  std::vector<std::string> audited;
  for (const MutationAuditRecord& record : fixture_.audit.records)
    if (record.resource == "book-locks")
      audited.push_back(record.action + " " + record.details.at("endsOn").get<std::string>());
  EXPECT_THAT(audited, ElementsAre("create 2024-03-31", "create 2024-04-30", "delete 2024-04-30",
                                   "delete 2024-03-31"));
}

// A freight bill of 30.00 under the periodic method waits on the inward-freight ledger until the
// close carries it into the cost of sales.
TEST_F(InventoryCloseTest, InwardFreightOfThePeriodGoesToTheCostOfSales) {
  januaryActivity();
  submit(DocumentKind::Bill, {{"partyId", partyId_},
                              {"currency", "USD"},
                              {"issuedAt", "2024-01-12"},
                              {"items", Json::array({{{"name", "Freight"},
                                                      {"quantity", 1},
                                                      {"unitPrice", "30.00"},
                                                      {"economicPurpose", "inward_freight"}}})}});
  countAt("2024-01-31");
  const Json closed = close("2024-01-01", "2024-01-31");
  EXPECT_EQ(integerMember(closed, "inward_freight_minor"), 300000);
  EXPECT_EQ(balanceOf("inward_freight"), 0);
  std::string costOfSales;
  transaction(
      [&](TransactionContext& tx) { costOfSales = inventoryRoleAccount(tx, "cost_of_sales"); });
  EXPECT_EQ(balanceOf(costOfSales), 8000000 + 300000);
}

// The period's purchases stop the close while one received stock of unknown cost (a movement
// received from another device without its cost) or while they are held in another base currency
// than the business's; January's ordinary bill does neither.
TEST_F(InventoryCloseTest, PurchasesOfUnknownCostOrAnotherBaseCurrencyStopTheClose) {
  januaryActivity();
  const int64_t coffee = newProduct("Coffee");
  bill(5, "4.00", "2024-01-11", coffee);
  // A statement that names ?1 is about the coffee.
  const auto change = [&](const std::string& sql) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync(sql, sql.find("?1") == std::string::npos ? SqlParams{} : SqlParams{coffee});
      rebuildProductValuation(tx, {coffee});
    });
  };
  const auto blockers = [&] {
    InventoryClosePreview preview;
    transaction([&](TransactionContext& tx) {
      preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
    });
    return preview.blockers;
  };
  const auto purchaseBlockers =
      ::testing::AnyOf(::testing::Contains("mixed_purchase_base_currency"),
                       ::testing::Contains("incomplete_purchase_allocation"));
  EXPECT_THAT(blockers(), ::testing::Not(purchaseBlockers));
  struct Case {
    const char* what;
    const char* change;
    const char* restore;
    const char* blocker;
  };
  for (const Case& c :
       {Case{"a purchase received without its cost",
             "UPDATE inventory_events SET base_total_cost_minor = NULL WHERE product_id = ?1",
             "UPDATE inventory_events SET base_total_cost_minor = 200000 WHERE product_id = ?1",
             "incomplete_purchase_allocation"},
        Case{"the business currency changed after the purchases",
             "UPDATE app_settings SET currency = 'EUR'", "UPDATE app_settings SET currency = 'USD'",
             "mixed_purchase_base_currency"}}) {
    change(c.change);
    EXPECT_THAT(blockers(), ::testing::Contains(c.blocker)) << c.what;
    change(c.restore);
    EXPECT_THAT(blockers(), ::testing::Not(purchaseBlockers)) << c.what;
  }
}

// Under the perpetual method a freight bill waits on the landed-cost clearing ledger until it is
// allocated onto the goods it brought in: until then the close is blocked; once allocated, the
// period closes with the freight's share in the stock.
TEST_F(PerpetualCloseTest, UnallocatedInwardFreightStopsTheCloseUntilAllocated) {
  const auto classified = [&](const Json& item) {
    return textMember(submit(DocumentKind::Bill, {{"partyId", partyId_},
                                                  {"currency", "USD"},
                                                  {"issuedAt", "2024-01-10"},
                                                  {"classified", true},
                                                  {"items", Json::array({item})}}),
                      "sync_id");
  };
  const std::string goods = classified({{"name", "Tea"},
                                        {"productId", productId_},
                                        {"quantity", 10},
                                        {"unitPrice", "2.00"},
                                        {"economicPurpose", "merchandise"}});
  const std::string freight = classified({{"name", "Freight"},
                                          {"quantity", 1},
                                          {"unitPrice", "3.00"},
                                          {"economicPurpose", "inward_freight"}});
  countAt("2024-01-31");
  const auto blockers = [&] {
    InventoryClosePreview preview;
    transaction([&](TransactionContext& tx) {
      preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
    });
    return preview.blockers;
  };
  EXPECT_THAT(blockers(), ElementsAre("incomplete_purchase_allocation"));
  transaction([&](TransactionContext& tx) {
    allocateInventoryLandedCost(tx, fixture_.services, {freight, 1, goods, 1, std::nullopt});
  });
  EXPECT_THAT(blockers(), ::testing::IsEmpty());
  const Json closed = close("2024-01-01", "2024-01-31");
  EXPECT_EQ(textMember(closed, "state"), "closed");
  EXPECT_EQ(integerMember(closed, "closing_minor"), 200000 + 30000);
}

// A write-down of 100.00 on stock that is then sold: the January close finds the ledger already
// net of the write-down that the stock on hand still carries, so it posts nothing; once February's
// sales empty the stock, the close releases the write-down into the cost of sales and the
// inventory ledger ends at the zero value of the empty stock.
TEST_F(PerpetualCloseTest, WriteDownsAreCarriedUntilTheStockGoesAndThenReleased) {
  januaryActivity();
  transaction([&](TransactionContext& tx) {
    ValueAdjustmentInput writeDown;
    writeDown.productId = productId_;
    writeDown.effectiveOn = "2024-01-05";
    writeDown.amountMinor = 1000000;
    writeDown.reason = "Damaged packaging";
    postInventoryValueAdjustment(tx, fixture_.services, writeDown);
  });
  countAt("2024-01-31");
  InventoryClosePreview january;
  transaction([&](TransactionContext& tx) {
    january = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
  });
  EXPECT_THAT(january.blockers, ::testing::IsEmpty());
  EXPECT_EQ(january.amounts.writeDownMinor, 1000000);
  EXPECT_EQ(january.amounts.writeDownReleaseMinor, 0);
  EXPECT_EQ(january.amounts.endingGrossMinor, 7000000);
  EXPECT_EQ(january.amounts.closingMinor, 6000000);
  EXPECT_EQ(january.amounts.inventoryGlMinor, 6000000);
  const Json closedJanuary = close("2024-01-01", "2024-01-31");
  EXPECT_EQ(integerMember(closedJanuary, "write_down_minor"), 1000000);
  EXPECT_TRUE(entryLines("inventory_close", integerMember(closedJanuary, "id")).empty());

  invoice(70, "2024-02-10");
  countAt("2024-02-29");
  std::string inventory;
  std::string costOfSales;
  transaction([&](TransactionContext& tx) {
    inventory = inventoryRoleAccount(tx, "inventory");
    costOfSales = inventoryRoleAccount(tx, "cost_of_sales");
  });
  const Json closedFebruary = close("2024-02-01", "2024-02-29");
  EXPECT_EQ(textMember(closedFebruary, "state"), "closed");
  EXPECT_EQ(integerMember(closedFebruary, "write_down_minor"), 0);
  EXPECT_EQ(integerMember(closedFebruary, "write_down_release_minor"), 1000000);
  EXPECT_EQ(integerMember(closedFebruary, "closing_minor"), 0);
  EXPECT_THAT(entryLines("inventory_close", integerMember(closedFebruary, "id")),
              ElementsAre("debit " + inventory + " 1000000", "credit " + costOfSales + " 1000000"));
  EXPECT_EQ(balanceOf(inventory), 0);
}

// A delivery note that moved stock in the period while its revenue is neither recognised nor
// billed by the end date keeps the period from closing; one recognised as an earned delivery
// does not.
TEST_F(InventoryCloseTest, AnUnbilledDeliveryBlocksTheClose) {
  januaryActivity();
  const auto deliver = [&](double quantity, bool earnedUnbilled) {
    Json input = {{"partyId", partyId_},
                  {"currency", "USD"},
                  {"issuedAt", "2024-01-25"},
                  {"items", Json::array({{{"name", "Goods"},
                                          {"productId", productId_},
                                          {"quantity", quantity},
                                          {"unitPrice", "9.00"}}})}};
    if (earnedUnbilled)
      input["earnedUnbilled"] = true;
    submit(DocumentKind::DeliveryNote, input);
  };
  const auto blockers = [&] {
    InventoryClosePreview preview;
    transaction([&](TransactionContext& tx) {
      preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
    });
    return preview.blockers;
  };
  deliver(5, true);
  EXPECT_THAT(blockers(), ::testing::Not(::testing::Contains("unresolved_delivery_cutoff")));
  deliver(3, false);
  countAt("2024-01-31");
  EXPECT_THAT(blockers(), ::testing::ElementsAre("unresolved_delivery_cutoff"));
  draft("2024-01-01", "2024-01-31");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31");
            }),
            "close_blocked");
  EXPECT_THAT(message_, ::testing::HasSubstr("unresolved_delivery_cutoff"));
}

// A conversion to the periodic method from February starts at the approved January close.
// Reopening that close needs the method-change grant; it then leaves an open-ended lock from the
// new method's first day, so nothing posts under the new method while January is open, and the
// approval of January's next revision lifts it.
TEST_F(PerpetualCloseTest, AConversionBoundaryReopensUnderAnOpenEndedLock) {
  januaryActivity();
  countAt("2024-01-31");
  const Json january = close("2024-01-01", "2024-01-31");
  const std::string boundary = textMember(january, "sync_id");
  transaction([&](TransactionContext& tx) {
    convertInventoryMethod(
        tx, fixture_.services,
        {"periodic", boundary, "yearly review", std::nullopt, std::nullopt, false});
  });
  EXPECT_EQ(refusal([&] { invoice(1, "2024-02-05"); }), "none");
  const auto reopen = [&](bool granted) {
    return failure([&](TransactionContext& tx) {
      reopenInventoryClose(tx, fixture_.services,
                           {boundary, "recount January", "installation-1", granted});
    });
  };
  EXPECT_EQ(reopen(false), "permission_denied");
  transaction([&](TransactionContext& tx) {
    const Json reopened = reopenInventoryClose(
        tx, fixture_.services, {boundary, "recount January", "installation-1", true});
    EXPECT_EQ(textMember(reopened, "state"), "superseded");
    const Json lock = *tx.getFirstAsync(
        "SELECT starts_on, ends_on, active FROM accounting_locks WHERE close_id = ?",
        {integerMember(january, "id")});
    EXPECT_EQ(textMember(lock, "starts_on"), "2024-02-01");
    EXPECT_EQ(textMember(lock, "ends_on"), "9999-12-31");
    EXPECT_EQ(integerMember(lock, "active"), 1);
  });
  EXPECT_EQ(refusal([&] { invoice(1, "2024-02-06"); }), "closed_accounting_period");

  transaction([&](TransactionContext& tx) {
    reviseInventoryCloseReview(tx, fixture_.services, boundary);
    reviewInventoryClose(tx, fixture_.services, "2024-01-01", "2024-01-31");
  });
  transaction([&](TransactionContext& tx) {
    const auto revised = tx.getFirstAsync(
        "SELECT sync_id FROM accounting_closes WHERE state = 'reviewed' AND revision = 2");
    ASSERT_TRUE(revised);
    approveInventoryClose(tx, fixture_.services, textMember(*revised, "sync_id"), "installation-1");
  });
  EXPECT_EQ(refusal([&] { invoice(1, "2024-02-06"); }), "none");
  EXPECT_EQ(refusal([&] { invoice(1, "2024-01-31"); }), "closed_accounting_period");
}

}  // namespace
}  // namespace kestrova::app::testing

namespace kestrova::app::testing {
namespace {

// Under the periodic method the valuation allowance of an assessment follows the stock: what the
// month's sale and the count's shortage took of it leaves the allowance through the close, to the
// cost of sales and to the shortages, and the ledger then agrees with the counted stock.
class AllowanceCloseTest : public InventoryCloseTest {
 protected:
  // Opening stock of 100 at 10.00 on the 1st, written down to a net realisable value of 900.00
  // on the 5th: an allowance of 100.00, 1.00 a unit.
  void assessedStock() {
    transaction([&](TransactionContext& tx) {
      StockAdjustment opening;
      opening.productId = productId_;
      opening.locationId = mainLocation_;
      opening.quantity = 100;
      opening.unitCost = "10.00";
      opening.effectiveOn = "2024-01-01";
      addOpeningStock(tx, fixture_.services, opening);
      ValueAdjustmentInput assessment;
      assessment.productId = productId_;
      assessment.effectiveOn = "2024-01-05";
      assessment.amountMinor = 1000000;
      assessment.reason = "Older season";
      assessment.nrvEvidence = NrvEvidence{9000000, 0};
      postInventoryValueAdjustment(tx, fixture_.services, assessment);
    });
  }

  std::vector<std::string> previewBlockers(const std::string& start, const std::string& end) {
    std::vector<std::string> blockers;
    transaction(
        [&](TransactionContext& tx) { blockers = previewInventoryClose(tx, start, end).blockers; });
    return blockers;
  }
};

TEST_F(AllowanceCloseTest, SalesAndShortagesReleaseTheAllowanceThroughThePeriodicClose) {
  assessedStock();
  invoice(40, "2024-01-20");
  // The month-end count finds 55 of the 60 expected.
  transaction([&](TransactionContext& tx) {
    const std::string count =
        textMember(createInventoryCountDraft(tx, fixture_.services, "2024-01-31"), "sync_id");
    saveInventoryCountDraftLines(tx, fixture_.services, count,
                                 {{productId_, mainLocation_, 55, 60, std::nullopt}});
    postInventoryCount(tx, fixture_.services, count);
  });
  InventoryClosePreview preview;
  transaction([&](TransactionContext& tx) {
    preview = previewInventoryClose(tx, "2024-01-01", "2024-01-31");
  });
  EXPECT_THAT(preview.blockers, ::testing::IsEmpty());
  EXPECT_EQ(preview.amounts.allowanceSaleReleaseMinor, 400000);
  EXPECT_EQ(preview.amounts.allowanceShortageReleaseMinor, 50000);
  EXPECT_EQ(preview.amounts.allowanceEndMinor, 550000);
  EXPECT_EQ(preview.amounts.endingGrossMinor, 5500000);
  EXPECT_EQ(preview.amounts.closingMinor, 4950000);
  EXPECT_EQ(preview.amounts.shortageMinor, 500000);

  const Json closed = close("2024-01-01", "2024-01-31");
  EXPECT_EQ(textMember(closed, "state"), "closed");
  EXPECT_EQ(integerMember(closed, "allowance_sale_release_minor"), 400000);
  EXPECT_EQ(integerMember(closed, "allowance_shortage_release_minor"), 50000);
  std::string inventory, allowance, costOfSales, shortages;
  transaction([&](TransactionContext& tx) {
    inventory = inventoryRoleAccount(tx, "inventory");
    costOfSales = inventoryRoleAccount(tx, "cost_of_sales");
    shortages = inventoryRoleAccount(tx, "inventory_loss");
    allowance = textMember(
        *tx.getFirstAsync("SELECT code FROM accounts WHERE system_role = 'inventory_allowance'"),
        "code");
  });
  const std::vector<std::string> lines = entryLines("inventory_close", integerMember(closed, "id"));
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {"debit " + allowance + " 400000", "credit " + costOfSales + " 400000",
                          "debit " + allowance + " 50000", "credit " + shortages + " 50000"}));
  // The stock at its cost, less what is still held against it.
  EXPECT_EQ(balanceOf(inventory), 5500000);
  EXPECT_EQ(balanceOf(allowance), -550000);
}

// An allowance the close cannot value stops it: held in another currency than the business's, at
// the end of the period or at its start, or no longer fitting the stock it was assessed on.
TEST_F(AllowanceCloseTest, AnAllowanceThatCannotBeValuedStopsTheClose) {
  assessedStock();
  transaction([&](TransactionContext& tx) {
    // A movement received as it stands (without the replay that would refuse it): every unit
    // left before the assessment, which then has no stock to sit on.
    tx.runAsync(
        "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, "
        "source_kind, source_event, effective_on) VALUES ('iev-received', ?, ?, -100, 'manual', "
        "'manual', 'manual', '2024-01-03')",
        {productId_, mainLocation_});
  });
  EXPECT_THAT(previewBlockers("2024-01-01", "2024-01-31"),
              ::testing::Contains("incomplete_impairment_at_end"));
  transaction([&](TransactionContext& tx) {
    tx.runAsync("DELETE FROM inventory_events WHERE sync_id = 'iev-received'");
    tx.runAsync("UPDATE app_settings SET currency = 'EUR'");
  });
  struct Case {
    const char* start;
    const char* end;
    const char* blocker;
  };
  for (const Case& c : {Case{"2024-01-01", "2024-01-31", "incomplete_impairment_at_end"},
                        Case{"2024-02-01", "2024-02-29", "incomplete_impairment_at_start"}})
    EXPECT_THAT(previewBlockers(c.start, c.end), ::testing::Contains(c.blocker)) << c.start;
  transaction(
      [&](TransactionContext& tx) { tx.runAsync("UPDATE app_settings SET currency = 'USD'"); });
  EXPECT_THAT(previewBlockers("2024-02-01", "2024-02-29"),
              ::testing::Not(::testing::Contains("incomplete_impairment_at_start")));
}

}  // namespace
}  // namespace kestrova::app::testing
