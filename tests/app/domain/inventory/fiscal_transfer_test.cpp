// Fiscal transfers on a real workspace database: the review digest's exact bytes (golden vectors
// made with sha256sum over the canonical text), a year's revenue and expenses carried to retained
// earnings, a late invoice transferred as a supplement of its revenue alone, and the refusals.
// The ledger audit runs after every scenario.
#include "app/domain/ledger/fiscal_transfers.h"

#include "app/domain/ledger/accountant_journals.h"
#include "app/platform/database/sql_rows.h"
#include "base/sha256.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::UnorderedElementsAre;

TEST(FiscalTransferDigest, GoldenVectors) {
  FiscalTransferReview review;
  review.startsOn = "2024-01-01";
  review.endsOn = "2024-12-31";
  review.currency = "USD";
  review.retainedEarningsSyncId = "acct-re";
  review.balances = {{"acct-a", "a", -10000000}, {"acct-b", "b", 6000000}};
  EXPECT_EQ(sha256Hex(fiscalTransferDigestText(review)),
            "026f6f8ffbda76d4630feaa139d3af0a048a78cd2dabdd2e366bb4703866e2db");
  review.balances = {{"acct-a", "a", -90000}};
  review.predecessorSyncId = "fiscal-transfer-1";
  EXPECT_EQ(sha256Hex(fiscalTransferDigestText(review)),
            "806d422a7ac1ceb62be5ac3697883ecb9a22973b6ea7d46e92a4816fa9659eb2");
}

class FiscalTransferTest : public InventoryTest {
 protected:
  // One adjustment in USD: (account code or template node key, signed units: debit positive).
  void adjust(const std::string& date, const std::vector<std::pair<std::string, int64_t>>& lines) {
    AccountantAdjustmentInput input;
    input.syncId = "adjustment-" + std::to_string(++adjustments_);
    input.effectiveOn = date;
    input.reason = "Year's books";
    input.evidenceRef = "Y-" + std::to_string(adjustments_);
    input.currency = "USD";
    transaction([&](TransactionContext& tx) {
      for (const auto& [code, units] : lines)
        input.lines.push_back({textMember(*tx.getFirstAsync("SELECT sync_id FROM accounts WHERE "
                                                            "code = ?1 OR code LIKE 'chart:%:' "
                                                            "|| ?1",
                                                            {code}),
                                          "sync_id"),
                               units > 0 ? "debit" : "credit", units > 0 ? units : -units});
      postAccountantAdjustment(tx, input, fixture_.services);
    });
  }

  FiscalTransferReview review(const std::string& start = "2024-01-01",
                              const std::string& end = "2024-12-31") {
    FiscalTransferReview result;
    transaction([&](TransactionContext& tx) { result = reviewFiscalTransfer(tx, start, end); });
    return result;
  }

  FiscalTransferApproval approval(const FiscalTransferReview& reviewed) {
    FiscalTransferApproval input;
    input.startsOn = reviewed.startsOn;
    input.endsOn = reviewed.endsOn;
    input.digest = reviewed.digest;
    input.reason = "Year end";
    input.evidenceRef = "Board minutes 12";
    input.reconciled = true;
    input.approvedBy = "installation-1";
    return input;
  }

  Json approve(const FiscalTransferApproval& input) {
    Json approved;
    transaction([&](TransactionContext& tx) {
      approved = approveFiscalTransfer(tx, fixture_.services, input);
    });
    return approved;
  }

  std::string failure(const std::function<void(TransactionContext&)>& work) {
    try {
      transaction(work);
    } catch (const FiscalTransferError& error) {
      return error.code();
    }
    return "none";
  }

  std::vector<std::string> transferLines(int64_t id) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction, account.code, line.base_amount_minor FROM journal_entries "
               "AS entry JOIN journal_lines AS line ON line.journal_entry_id = entry.id JOIN "
               "accounts AS account ON account.id = line.account_id WHERE entry.source_kind = "
               "'fiscal_transfer' AND entry.source_id = ? AND entry.purpose = 'fiscal_transfer'",
               {id}))
        lines.push_back(textMember(row, "direction") + " " + textMember(row, "code") + " " +
                        std::to_string(integerMember(row, "base_amount_minor")));
    });
    return lines;
  }

  int adjustments_ = 0;
};

TEST_F(FiscalTransferTest, YearEndCarriesTheResultAndALateInvoiceMakesASupplement) {
  adjust("2024-06-01", {{"capital_general", 10000000}, {"sales_revenue", -10000000}});
  adjust("2024-07-01", {{"rent", 6000000}, {"capital_general", -6000000}});
  const FiscalTransferReview year = review();
  EXPECT_EQ(year.balances.size(), 2u);
  EXPECT_FALSE(year.predecessorSyncId.has_value());
  EXPECT_EQ(year.digest, sha256Hex(fiscalTransferDigestText(year)));

  // The approval must confirm the reconciliation and carry the digest it reviewed.
  FiscalTransferApproval unconfirmed = approval(year);
  unconfirmed.reconciled = false;
  FiscalTransferApproval stale = approval(year);
  stale.digest = std::string(64, '0');
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              approveFiscalTransfer(tx, fixture_.services, unconfirmed);
            }),
            "approval_required");
  EXPECT_EQ(
      failure([&](TransactionContext& tx) { approveFiscalTransfer(tx, fixture_.services, stale); }),
      "review_stale");

  FiscalTransferApproval input = approval(year);
  input.syncId = "fiscal-transfer-2024";
  const Json transfer = approve(input);
  EXPECT_THAT(transferLines(integerMember(transfer, "id")),
              UnorderedElementsAre("debit sales_revenue 10000000",
                                   "credit chart:general-trading:rent 6000000",
                                   "credit chart:general-trading:retained_earnings 4000000"));
  // The same approval again answers the stored transfer.
  EXPECT_EQ(integerMember(approve(input), "id"), integerMember(transfer, "id"));

  // Reviewed again, the period is already transferred; an overlapping range is refused.
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewFiscalTransfer(tx, "2024-01-01", "2024-12-31");
            }),
            "already_transferred");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewFiscalTransfer(tx, "2024-06-01", "2025-05-31");
            }),
            "period_overlap");

  // A late invoice of a service: the supplement transfers its revenue alone.
  int64_t service = 0;
  transaction([&](TransactionContext& tx) {
    service = tx.runAsync(
                    "INSERT INTO products (sync_id, name, sku, track_inventory) VALUES "
                    "('prd-advice', 'Advice', 'advice', 0)")
                  .lastInsertRowId;
  });
  invoice(1, "2024-12-20", service);
  const FiscalTransferReview late = review();
  EXPECT_EQ(late.predecessorSyncId, "fiscal-transfer-2024");
  ASSERT_EQ(late.balances.size(), 1u);
  EXPECT_EQ(late.balances[0].code, "sales_revenue");
  EXPECT_EQ(late.balances[0].debitBalanceMinor, -90000);
  const Json supplement = approve(approval(late));
  EXPECT_EQ(textMember(supplement, "predecessor_sync_id"), "fiscal-transfer-2024");
  EXPECT_THAT(transferLines(integerMember(supplement, "id")),
              UnorderedElementsAre("debit sales_revenue 90000",
                                   "credit chart:general-trading:retained_earnings 90000"));
}

TEST_F(FiscalTransferTest, ReviewRefusals) {
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewFiscalTransfer(tx, "2024-01-01", "2024-12-31");
            }),
            "no_activity");
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewFiscalTransfer(tx, "2024-12-31", "2024-01-01");
            }),
            "invalid_date");
  adjust("2023-06-01", {{"capital_general", 500000}, {"sales_revenue", -500000}});
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              reviewFiscalTransfer(tx, "2024-01-01", "2024-12-31");
            }),
            "prior_nominal_balance");
}

}  // namespace
}  // namespace kestrova::app::testing
