// Inventory write-downs and their reversal on a real workspace database: the journals both ways,
// repeated requests answered from the stored rows, and the refusals; assessments against net
// realisable value, the allowance they hold, what sales release of it and its recovery. The
// ledger audit runs after every scenario, and the stored valuation must equal a full replay.
#include "app/domain/inventory/value_adjustments.h"

#include "app/domain/inventory/historical_valuation.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

// The helpers build requests, post them and read back the results. An assessment is built from a
// plain write-down, and the allowance and journal readers then show what a posting did.
class ValueAdjustmentTest : public InventoryTest {
 protected:
  // An assessment of the stock on hand against its net realisable value.
  ValueAdjustmentInput assessment(const std::string& syncId, const std::string& date,
                                  int64_t amount, int64_t expectedSelling,
                                  std::optional<std::string> recovers = std::nullopt) {
    // The sync id that comes with the plain write-down is replaced below. Otherwise each
    // assessment would share one identity and clash with the one posted before it.
    ValueAdjustmentInput input = writeDown(amount, date);
    input.syncId = syncId;
    // Selling costs are fixed at 10000, so an expected selling amount of 150000 means a net
    // realisable value of 140000.
    input.nrvEvidence = NrvEvidence{expectedSelling, 10000};
    // Left empty, the request raises the allowance. With a sync id, it recovers part of the
    // write-down of that name.
    input.recoversSyncId = std::move(recovers);
    return input;
  }

  // Runs one posting in its own transaction. A refusal leaves as an exception, which callers can
  // expect directly.
  Json post(const ValueAdjustmentInput& input) {
    Json posted;
    transaction([&](TransactionContext& tx) {
      posted = postInventoryValueAdjustment(tx, fixture_.services, input);
    });
    return posted;
  }

  // Reads the allowance as it stood on the given date, so facts dated later do not show in it.
  Json allowanceOn(const std::string& date) {
    Json allowance;
    transaction([&](TransactionContext& tx) { allowance = readInventoryAllowance(tx, date); });
    return allowance;
  }

  // The sync id is the same on every call. Two calls with equal arguments therefore make the same
  // request twice, and a test that wants a separate write-down has to change the id.
  ValueAdjustmentInput writeDown(int64_t amount, const std::string& date = "2024-03-05") {
    ValueAdjustmentInput input;
    input.syncId = "wd-1";
    input.productId = productId_;
    input.effectiveOn = date;
    input.amountMinor = amount;
    input.reason = "water damage";
    return input;
  }

  // Gives each journal line of an adjustment as date, direction, account code and amount. The
  // lines come in their stored order, which the ordered comparisons in the tests rely on.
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

  // Returns the code of an inventory refusal, or "none" if the work succeeded. The refusal is
  // caught inside the transaction, so it does not cause a rollback. The row counts at the end of
  // the refusal tests thus show that the refused call itself left no adjustment row. Other kinds
  // of exception pass through.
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
  // All four calls share one transaction, so the repeats are answered from rows that are not yet
  // committed.
  transaction([&](TransactionContext& tx) {
    posted = postInventoryValueAdjustment(tx, fixture_.services, writeDown(50000));
    EXPECT_EQ(postInventoryValueAdjustment(tx, fixture_.services, writeDown(50000)).at("id"),
              posted.at("id"));
    reversed = reverseInventoryValueAdjustment(tx, fixture_.services,
                                               {"wd-1", "counted again", std::nullopt});
    // The repeated reversal gives another reason and still gets the stored row back, so the reason
    // does not make it a new request.
    EXPECT_EQ(
        reverseInventoryValueAdjustment(tx, fixture_.services, {"wd-1", "again", std::nullopt})
            .at("id"),
        reversed.at("id"));
  });
  EXPECT_EQ(reversed.at("state"), "reversed");
  // The reversal is a row of its own, with its own id and journal, and it names the write-down it
  // undoes.
  EXPECT_EQ(reversed.at("reversalSyncId"), "wd-1");
  EXPECT_THAT(journal(posted.at("id")),
              ElementsAre("2024-03-05 debit chart:general-trading:inventory_write_downs 50000",
                          "2024-03-05 credit chart:general-trading:inventory 50000"));
  // No date was given for the reversal, and it carries the write-down's own date. The two journals
  // cancel out account by account.
  EXPECT_THAT(journal(reversed.at("id")),
              ElementsAre("2024-03-05 debit chart:general-trading:inventory 50000",
                          "2024-03-05 credit chart:general-trading:inventory_write_downs 50000"));
}

TEST_F(ValueAdjustmentTest, Refusals) {
  bill(10, "2.00", "2024-03-01");
  transaction([&](TransactionContext& tx) {
    // This write-down stays in force for the whole test. The cases below are measured against it
    // and against its sync id.
    postInventoryValueAdjustment(tx, fixture_.services, writeDown(150000));
  });
  struct Case {
    const char* name;
    std::function<void(ValueAdjustmentInput&)> change;
    const char* code;
  };
  // The first two cases keep the stored sync id but expect invalid_adjustment, not
  // identity_conflict, so a request's own values are checked before it is compared with the stored
  // row.
  const std::vector<Case> cases = {
      {"no amount", [](ValueAdjustmentInput& i) { i.amountMinor = 0; }, "invalid_adjustment"},
      {"blank reason", [](ValueAdjustmentInput& i) { i.reason = "  "; }, "invalid_adjustment"},
      {"same sync id, other facts", [](ValueAdjustmentInput& i) { i.amountMinor = 1; },
       "identity_conflict"},
      // 200000 on hand, 150000 already written down.
      {"beyond the carrying value",
       [](ValueAdjustmentInput& i) {
         // A new sync id is needed to get past the identity check. The amount is one more than the
         // 50000 still open.
         i.syncId = "wd-2";
         i.amountMinor = 50001;
       },
       "invalid_adjustment"},
      {"before the stock arrived",
       [](ValueAdjustmentInput& i) {
         i.syncId = "wd-2";
         // The bill is dated 2024-03-01, so on this day there is no value to write down.
         i.effectiveOn = "2024-02-28";
       },
       "invalid_adjustment"},
      {"periodic method",
       [](ValueAdjustmentInput& i) {
         i.syncId = "wd-2";
         // There is no stock on this date either, but the expected code is about the method, so
         // the method is checked before the carrying value.
         i.effectiveOn = "1999-12-31";
       },
       "method_changed"},
      // An assessment may not stand beside a plain write-down in force.
      {"net realisable value beside a write-down",
       [](ValueAdjustmentInput& i) {
         i.syncId = "nrv-1";
         i.amountMinor = 100000;
         // The amount agrees with the evidence, as 200000 less a net realisable value of 100000 is
         // 100000. That leaves the plain write-down as the obstacle this case is about.
         i.nrvEvidence = NrvEvidence{100000, 0};
       },
       "nrv_evidence"},
  };
  for (const Case& c : cases) {
    // Each case starts from the stored request and changes it, so one case cannot affect the next.
    ValueAdjustmentInput input = writeDown(150000);
    c.change(input);
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                postInventoryValueAdjustment(tx, fixture_.services, input);
              }),
              c.code)
        << c.name;
  }
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              // The sync id is valid, but a reason made of a space counts as blank.
              reverseInventoryValueAdjustment(tx, fixture_.services, {"wd-1", " ", std::nullopt});
            }),
            "reason_required");
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_value_adjustments"), 1);
}

// 10 units cost 200000. Expected selling 150000 less 10000 of selling costs leaves a net
// realisable value of 140000: the allowance must be 60000. Selling 4 of the 10 releases 4/10 of
// it; the 6 left (120000) are then worth 110000 - 10000 = 100000, so 36000 - 20000 = 16000 is
// recovered.
TEST_F(ValueAdjustmentTest, AssessmentHoldsAllowanceThatSalesReleaseAndRecoveriesReduce) {
  bill(10, "2.00", "2024-03-01");
  const Json down = post(assessment("nrv-1", "2024-03-05", 60000, 150000));
  EXPECT_EQ(down.at("nrvEvidence").at("expectedSellingMinor"), 150000);
  EXPECT_THAT(journal(down.at("id")),
              ElementsAre("2024-03-05 debit chart:general-trading:inventory_write_downs 60000",
                          "2024-03-05 credit dovik:inventory_allowance 60000"));
  const Json sale = invoice(4, "2024-03-10");
  EXPECT_THAT(inventoryJournal("invoice", sale.at("id")),
              ElementsAre("issue credit chart:general-trading:inventory 80000",
                          "issue debit chart:general-trading:merchandise_cost 80000",
                          "issue debit dovik:inventory_allowance 24000",
                          "issue credit chart:general-trading:merchandise_cost 24000"));
  const Json up = post(assessment("nrv-2", "2024-03-20", 16000, 110000, "nrv-1"));
  EXPECT_THAT(journal(up.at("id")),
              ElementsAre("2024-03-20 debit dovik:inventory_allowance 16000",
                          "2024-03-20 credit dovik:inventory_write_down_reversal 16000"));
  EXPECT_EQ(allowanceOn("2024-03-31"),
            Json::parse(R"({"cutoffDate":"2024-03-31","byCurrency":[{"currency":"USD",
              "amountMinor":20000}],"releases":[{"currency":"USD","amountMinor":24000}],
              "saleReleases":[{"currency":"USD","amountMinor":24000}],"shortageReleases":[]})"));
  EXPECT_EQ(allowanceOn("2024-03-07").at("byCurrency").at(0).at("amountMinor"), 60000);
  transaction([&](TransactionContext& tx) {
    const Json valuation = readHistoricalInventoryValuation(tx, "2024-03-31");
    EXPECT_EQ(valuation.at("byCurrency").at(0).at("amountMinor"), 120000);
    EXPECT_EQ(valuation.at("allowanceByCurrency").at(0).at("amountMinor"), 20000);
  });
  // A later sale of the rest releases what is left; the ledger's allowance comes back to zero.
  invoice(6, "2024-04-01");
  EXPECT_EQ(allowanceOn("2024-04-30").at("byCurrency"), Json::array());
  transaction([&](TransactionContext& tx) {
    EXPECT_EQ(integerMember(*tx.getFirstAsync(
                                "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN "
                                "line.base_amount_minor ELSE -line.base_amount_minor END), 0) "
                                "AS balance FROM journal_lines AS line JOIN accounts AS account "
                                "ON account.id = line.account_id WHERE account.system_role = "
                                "'inventory_allowance'"),
                            "balance"),
              0);
  });
}

TEST_F(ValueAdjustmentTest, AssessmentRefusals) {
  bill(10, "2.00", "2024-03-01");
  // This assessment brings the allowance to exactly what its evidence asks for, so a later one
  // with the same evidence has nothing to add.
  post(assessment("nrv-1", "2024-03-05", 60000, 150000));
  struct Case {
    const char* name;
    ValueAdjustmentInput input;
    const char* code;
  };
  ValueAdjustmentInput halfEvidence = assessment("nrv-2", "2024-03-06", 1, 150000, "nrv-1");
  // The request still names the write-down it recovers but no longer carries the figures that
  // would justify it.
  halfEvidence.nrvEvidence.reset();
  ValueAdjustmentInput negative = assessment("nrv-2", "2024-03-06", 1, -1);
  ValueAdjustmentInput elsewhere = assessment("nrv-2", "2024-03-06", 60000, 150000);
  // The evidence and amount are those of the accepted assessment, but the new location holds none
  // of the stock.
  elsewhere.locationId = newLocation("Annex");
  // Several amounts are right on purpose, so that one fact alone is wrong. Expected selling of
  // 160000 less 10000 gives 150000, which needs an allowance of 50000, so recovering 10000 of the
  // 60000 would fit. Those two cases fail on the unknown name and on the date. With 150000 the
  // allowance must stay at 60000, so neither 1 more nor 60000 less can agree.
  const std::vector<Case> cases = {
      {"plain write-down beside the allowance", writeDown(1, "2024-03-06"), "nrv_evidence"},
      {"plain write-down before an assessment", writeDown(1, "2024-03-04"), "nrv_evidence"},
      {"amount off the reconciliation", assessment("nrv-2", "2024-03-06", 1, 150000),
       "nrv_evidence"},
      {"recovery beyond the reconciliation",
       assessment("nrv-2", "2024-03-06", 60000, 150000, "nrv-1"), "nrv_evidence"},
      {"recovery without evidence", halfEvidence, "nrv_evidence"},
      {"negative evidence", negative, "nrv_evidence"},
      {"recovery of an unknown write-down",
       assessment("nrv-2", "2024-03-06", 10000, 160000, "nrv-9"), "nrv_evidence"},
      {"recovery dated before its write-down",
       assessment("nrv-2", "2024-03-04", 10000, 160000, "nrv-1"), "nrv_evidence"},
      {"no stock at that location", elsewhere, "nrv_evidence"},
      {"same sync id, other evidence", assessment("nrv-1", "2024-03-05", 60000, 150001),
       "identity_conflict"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&](TransactionContext& tx) {
                postInventoryValueAdjustment(tx, fixture_.services, c.input);
              }),
              c.code)
        << c.name;
  }
  // A recovery is a reopening of valued stock: it needs that permission too.
  fixture_.permissions.allowAll = false;
  // The right to create adjustments is granted alone. The amount and date of the recovery below
  // are valid, which leaves the permission as the reason for refusal.
  fixture_.permissions.granted = {"inventory-value-adjustments.create"};
  EXPECT_THROW(post(assessment("nrv-2", "2024-03-06", 10000, 160000, "nrv-1")),
               PermissionDeniedError);
  // Restored before the next call, which would otherwise run with the narrowed permissions and
  // might never reach the rule under test.
  fixture_.permissions.allowAll = true;
  // Assessments are recovered, not reversed.
  EXPECT_EQ(
      failure([&](TransactionContext& tx) {
        reverseInventoryValueAdjustment(tx, fixture_.services, {"nrv-1", "mistake", std::nullopt});
      }),
      "nrv_evidence");
  // The first assessment is the one row left, after all the refused postings and the refused
  // reversal.
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_value_adjustments"), 1);
}

// The allowance follows the layers it was assessed on: stock that carries it cannot leave at cost
// (a transfer or a supplier return), and a backdated sale that leaves the assessment nothing to
// stand on is refused with the sale.
TEST_F(ValueAdjustmentTest, AllowanceProvenanceGuardsLaterChanges) {
  const Json received = bill(10, "2.00", "2024-03-01");
  post(assessment("nrv-1", "2024-03-05", 60000, 150000));
  // The sale is dated between the bill and the assessment, so on 2024-03-05 there would be no
  // stock left to assess. The supplier return comes a day after the assessment, and its 2 units
  // would carry 60000 × 2 ÷ 10 = 12000 of the allowance with them.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"backdated sale of everything", [&] { invoice(10, "2024-03-02"); }},
      {"supplier return",
       [&] {
         // The bill id and line ordinal tie the return to the very layer that was assessed.
         submit(DocumentKind::DebitNote, {{"partyId", partyId_},
                                          {"currency", "USD"},
                                          {"issuedAt", "2024-03-06"},
                                          {"sourceBillId", received.at("id")},
                                          {"items", Json::array({{{"name", "Goods"},
                                                                  {"productId", productId_},
                                                                  {"sourceBillLineOrdinal", 0},
                                                                  {"quantity", 2},
                                                                  {"unitPrice", "2.00"}}})}});
       }},
  };
  for (const auto& [name, change] : changes) {
    std::string code = "none";
    // The refusal is caught outside the change, after that document's own transaction has failed,
    // so the second change starts from the same state as the first.
    try {
      change();
    } catch (const InventoryAccountingError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, "allowance_provenance") << name;
  }
  // The one event left is the bill's, so neither refused document kept its stock movement.
  EXPECT_EQ(scalar("SELECT count(*) FROM inventory_events"), 1);
  EXPECT_EQ(allowanceOn("2024-03-31").at("byCurrency").at(0).at("amountMinor"), 60000);
}

}  // namespace
}  // namespace kestrova::app::testing
