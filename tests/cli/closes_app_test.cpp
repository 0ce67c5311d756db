// Stock counts through `kestrova app` on a fresh workspace: opening stock entered as a stock
// reconciliation, the lines a cut-off needs, a count
// with a gain and a loss posted as adjustment movements, the refusals of a bad request and of a
// second post, and the ledger audit over the workspace file afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "app/platform/database/direct_database.h"
#include "testing/ledger_audit.h"
#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

class ClosesAppTest : public testing::ActivatedWorkspaceTest {
 protected:
  std::filesystem::path workspaceFile() {
    return root.path() / "share" / "com.dovik-desk.app" / "doviklite.db";
  }

  std::vector<std::string> auditFaults() {
    std::vector<std::string> faults;
    app::DirectDatabase database(workspaceFile());
    database.transaction(
        [&](app::TransactionContext& tx) { faults = kestrova::testing::ledgerAuditFaults(tx); });
    return faults;
  }

  // The answers of a staff member holding only the permissions granted.
  std::vector<Json> staffApp(const std::vector<std::string>& grants, const std::string& input) {
    std::string arguments = "app --as staff";
    for (const std::string& grant : grants)
      arguments += " --grant " + grant;
    const testing::ProcessResult result = testing::runKestrova(arguments, input, root);
    EXPECT_EQ(result.status, 0) << result.err;
    return testing::jsonLines(result.out);
  }
};

TEST_F(ClosesAppTest, StockCountIsPreparedSavedAndPostedThroughTheConsole) {
  std::vector<Json> answers = app(
      request("inventory-method.select-initial", {{"method", "perpetual"}}) +
      request("products.create", {{"name", "Tea"}}) +
      request("products.create", {{"name", "Water"}}) +
      request("products.add-opening-stock",
              {{"id", 1}, {"quantity", 10}, {"unitCost", "2.00"}, {"effectiveOn", "2026-03-01"}}) +
      request("stock-reconciliations.create",
              {{"effectiveOn", "2026-03-01"},
               {"purpose", "opening_stock"},
               {"lines", Json::array({{{"productId", 2},
                                       {"locationId", 1},
                                       {"quantity", 4},
                                       {"unitCostMinor", 10000}}})}}) +
      request("stock-reconciliations.submit", {{"id", 1}}) +
      request("inventory-counts.create", {{"effectiveOn", "2026-03-31"}}) +
      request("inventory-counts.line-defaults", {{"effectiveOn", "2026-03-31"}}));
  ASSERT_EQ(answers.size(), 8u);
  for (const Json& answer : answers)
    ASSERT_TRUE(answer.contains("ok")) << answer;
  const std::string count = answers[6]["ok"]["sync_id"];
  const Json& defaults = answers[7]["ok"];
  EXPECT_EQ(answers[5]["ok"]["status"], "posted");
  ASSERT_EQ(defaults.size(), 2u) << defaults;
  Json lines = Json::array();
  for (const Json& line : defaults) {
    const bool tea = line["productId"] == 1;
    Json row = {{"productId", line["productId"]},
                {"locationId", line["locationId"]},
                {"expectedQty", line["expectedQty"]},
                {"countedQty", tea ? 11 : 1}};
    if (tea)
      row["gainUnitCostMinor"] = 25000;
    lines.push_back(row);
  }

  // Lines saved from what another reading showed (stored lines that are not there) are refused.
  answers = app(request("inventory-counts.save-lines",
                        {{"syncId", count}, {"lines", lines}, {"savedLines", lines}}) +
                request("inventory-counts.get", {{"syncId", count}}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["error"]["code"], "count_basis_changed") << answers[0];
  EXPECT_EQ(answers[1]["ok"]["savedLines"], Json::array()) << answers[1];

  answers = app(request("inventory-counts.save-lines", {{"syncId", count}, {"lines", 3}}) +
                request("inventory-counts.save-lines",
                        {{"syncId", count}, {"lines", Json::array({{{"productId", 1}}})}}) +
                request("inventory-counts.save-lines", {{"syncId", count}, {"lines", lines}}) +
                request("inventory-counts.post", {{"syncId", count}}) +
                request("inventory-counts.post", {{"syncId", count}}) +
                request("products.stock", {{"id", 1}}) + request("products.stock", {{"id", 2}}) +
                request("inventory-counts.get", {{"syncId", count}}) +
                request("inventory-counts.list", Json::object()));
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers[0]["error"]["code"], "console.invalid_argument") << answers[0];
  EXPECT_EQ(answers[1]["error"]["code"], "console.invalid_argument") << answers[1];
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
  EXPECT_EQ(answers[3]["ok"]["state"], "posted");
  EXPECT_EQ(answers[3]["ok"]["page_count"], 1);
  EXPECT_EQ(answers[4]["error"]["code"], "not_draft") << answers[4];
  EXPECT_EQ(answers[5]["ok"][0]["on_hand"], 11) << answers[5];
  EXPECT_EQ(answers[5]["ok"][0]["remaining_cost_minor"], 200000 + 25000);
  EXPECT_EQ(answers[6]["ok"][0]["on_hand"], 1) << answers[6];
  EXPECT_EQ(answers[6]["ok"][0]["remaining_cost_minor"], 10000);
  EXPECT_EQ(answers[7]["ok"]["pages"].size(), 1u) << answers[7];
  EXPECT_EQ(answers[8]["ok"].size(), 1u) << answers[8];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

Json document(const std::string& date, double quantity, const std::string& price) {
  return {
      {"partyId", 1},
      {"currency", "USD"},
      {"issuedAt", date},
      {"paymentType", "credit"},
      {"items", Json::array({{{"productId", 1}, {"quantity", quantity}, {"unitPrice", price}}})}};
}

// The periodic method of a new business: January closed from the console, a sale dated inside
// it refused, the close reopened.
TEST_F(ClosesAppTest, PeriodicCloseIsReviewedApprovedAndReopenedThroughTheConsole) {
  std::vector<Json> answers = app(
      request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
      request("products.create", {{"name", "Tea"}}) +
      request(
          "products.add-opening-stock",
          {{"id", 1}, {"quantity", 100}, {"unitCost", "10.00"}, {"effectiveOn", "2026-01-01"}}) +
      request("bills.create", {{"input", document("2026-01-10", 50, "10.00")}}) +
      request("invoices.create", {{"input", document("2026-01-20", 80, "9.00")}}) +
      request("inventory-counts.create", {{"effectiveOn", "2026-01-31"}}) +
      request("inventory-counts.line-defaults", {{"effectiveOn", "2026-01-31"}}));
  ASSERT_EQ(answers.size(), 7u);
  for (const Json& answer : answers)
    ASSERT_TRUE(answer.contains("ok")) << answer;
  const std::string count = answers[5]["ok"]["sync_id"];
  const Json& line = answers[6]["ok"][0];
  const Json lines = Json::array({{{"productId", line["productId"]},
                                   {"locationId", line["locationId"]},
                                   {"expectedQty", line["expectedQty"]},
                                   {"countedQty", line["expectedQty"]}}});
  answers = app(
      request("inventory-counts.save-lines", {{"syncId", count}, {"lines", lines}}) +
      request("inventory-counts.post", {{"syncId", count}}) +
      request("inventory-closes.create", {{"startDate", "2026-02-01"}, {"endDate", "2026-01-31"}}) +
      request("inventory-closes.create", {{"startDate", "2026-01-01"}, {"endDate", "2026-01-31"}}) +
      request("inventory-closes.preview",
              {{"startDate", "2026-01-01"}, {"endDate", "2026-01-31"}}) +
      request("inventory-closes.review", {{"startDate", "2026-01-01"}, {"endDate", "2026-01-31"}}));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[2]["error"]["code"], "invalid_date") << answers[2];
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
  const std::string close = answers[3]["ok"]["sync_id"];
  const Json& preview = answers[4]["ok"];
  EXPECT_EQ(preview["costOfSalesMinor"], 8000000) << preview;
  EXPECT_EQ(preview["blockers"], Json::array()) << preview;
  EXPECT_EQ(answers[5]["ok"]["state"], "reviewed") << answers[5];

  answers = app(request("inventory-closes.approve", {{"syncId", close}}) +
                request("invoices.create", {{"input", document("2026-01-15", 1, "9.00")}}) +
                request("inventory-closes.reopen",
                        {{"syncId", close}, {"reason", "late bill"}, {"actorSyncId", "user-1"}}) +
                request("invoices.create", {{"input", document("2026-01-15", 1, "9.00")}}) +
                request("inventory-closes.list", Json::object()));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0]["ok"]["state"], "closed") << answers[0];
  EXPECT_EQ(answers[0]["ok"]["closing_minor"], 7000000);
  EXPECT_EQ(answers[1]["error"]["code"], "closed_accounting_period") << answers[1];
  EXPECT_EQ(answers[1]["error"]["message"], "Accounting period is closed for 2026-01-15");
  EXPECT_EQ(answers[2]["ok"]["state"], "superseded") << answers[2];
  EXPECT_TRUE(answers[3].contains("ok")) << answers[3];
  EXPECT_EQ(answers[4]["ok"].size(), 1u) << answers[4];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

TEST_F(ClosesAppTest, BookLockRefusesPostingsUpToItsDateThroughTheConsole) {
  const std::vector<Json> answers = app(
      request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
      request("products.create", {{"name", "Tea"}}) +
      request("products.add-opening-stock",
              {{"id", 1}, {"quantity", 10}, {"unitCost", "1.00"}, {"effectiveOn", "2026-01-01"}}) +
      request("book-locks.create", {{"endsOn", "2026-03-31"}, {"reason", "Q1 finished"}}) +
      request("invoices.create", {{"input", document("2026-03-31", 1, "9.00")}}) +
      request("invoices.create", {{"input", document("2026-04-01", 1, "9.00")}}) +
      request("book-locks.create", {{"endsOn", "2026-02-28"}, {"reason", "earlier"}}) +
      request("book-locks.delete", {{"reason", "late invoice"}}) +
      request("invoices.create", {{"input", document("2026-03-31", 1, "9.00")}}) +
      request("book-locks.list", Json::object()) +
      request("fiscal-transfers.review", {{"startsOn", "2026-01-01"}, {"endsOn", "2026-12-31"}}));
  ASSERT_EQ(answers.size(), 11u);
  for (size_t i : {0, 1, 2, 3, 5, 7, 8, 9})
    EXPECT_TRUE(answers[i].contains("ok")) << i << " " << answers[i];
  EXPECT_EQ(answers[4]["error"]["code"], "closed_accounting_period") << answers[4];
  EXPECT_EQ(answers[4]["error"]["message"], "Accounting period is closed for 2026-03-31");
  EXPECT_EQ(answers[6]["error"]["code"], "lock_not_later") << answers[6];
  // A domestic invoice is no foreign receivable to revalue.
  const std::vector<Json> revalued = app(
      request("journal-entries.revalue-invoice", {{"syncId", "reval-1"},
                                                  {"invoiceSyncId", answers[5]["ok"]["sync_id"]},
                                                  {"effectiveOn", "2026-04-30"},
                                                  {"reason", "Month end"}}));
  ASSERT_EQ(revalued.size(), 1u);
  EXPECT_EQ(revalued[0]["error"]["code"], "journal.ineligibleReceivable") << revalued[0];
  EXPECT_EQ(answers[9]["ok"][0]["active"], 0) << answers[9];
  // The periodic method: the year cannot be transferred before its stock is closed.
  EXPECT_EQ(answers[10]["error"]["code"], "inventory_incomplete") << answers[10];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

TEST_F(ClosesAppTest, OpeningTrialBalanceRefusalsThroughTheConsole) {
  const Json approval = {{"effectiveOn", "2026-01-01"},
                         {"reason", "Books start here"},
                         {"evidenceRef", "Accounts of 2025"},
                         {"reviewed", true},
                         {"lines", Json::array()}};
  Json unreviewed = approval;
  unreviewed["reviewed"] = false;
  Json badLines = approval;
  badLines["lines"] = Json::array({{{"accountSyncId", 3}}});
  const std::vector<Json> answers = app(request("opening-trial-balances.approve", unreviewed) +
                                        request("opening-trial-balances.approve", badLines) +
                                        request("opening-trial-balances.approve", approval) +
                                        request("opening-trial-balances.get", Json::object()));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0]["error"]["code"], "opening_approval_required") << answers[0];
  EXPECT_EQ(answers[1]["error"]["code"], "console.invalid_argument") << answers[1];
  // Nothing to approve: no line, no control and no stock.
  EXPECT_EQ(answers[2]["error"]["code"], "opening_unbalanced") << answers[2];
  EXPECT_EQ(answers[2]["error"]["message"],
            "Opening debits and credits must match and opening clearing must be zero.");
  EXPECT_TRUE(answers[3]["ok"].is_null()) << answers[3];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

TEST_F(ClosesAppTest, MoneyAccountOpeningThroughTheConsole) {
  const std::vector<Json> answers = app(
      request("money-accounts.create", {{"name", "Till"}, {"kind", "cash"}, {"currency", "USD"}}) +
      request("money-accounts.list", Json::object()));
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  const Json till = answers[0]["ok"]["id"];
  const Json opening = {{"moneyAccountId", till},
                        {"currency", "USD"},
                        {"amount", "300"},
                        {"effectiveOn", "2026-01-01"}};
  const std::vector<Json> posted =
      app(request("opening-balances.add-money-account", opening) +
          request("opening-balances.add-money-account", opening) +
          request("opening-balances.list", Json::object()) +
          request("opening-balances.cancel", {{"id", 1}, {"reason", ""}}) +
          request("opening-balances.correct", {{"id", 1},
                                               {"effectiveOn", "2026-01-01"},
                                               {"currency", "USD"},
                                               {"amount", "250"},
                                               {"reason", "recounted"}}) +
          request("opening-balances.cancel", {{"id", 2}, {"reason", "wrong till"}}));
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_EQ(posted[4]["ok"]["corrects_id"], 1) << posted[4];
  EXPECT_EQ(posted[3]["error"]["code"], "resources.opening-balances.errors.reason_required")
      << posted[3];
  EXPECT_EQ(posted[5]["ok"]["status"], "cancelled") << posted[5];
  EXPECT_EQ(posted[0]["ok"]["amount_minor"], 3000000) << posted[0];
  EXPECT_EQ(posted[1]["error"]["code"], "resources.opening-balances.errors.opening_exists")
      << posted[1];
  EXPECT_EQ(posted[2]["ok"].size(), 1u) << posted[2];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

// January closed under the perpetual method, then the method converted to periodic at that close:
// reopening the boundary close takes the method-change permission besides the reopening one, and
// leaves the books locked from the new method's start until January is closed again.
TEST_F(ClosesAppTest, AMethodConversionCloseIsReopenedOnlyWithTheMethodChangePermission) {
  std::vector<Json> answers = app(
      request("inventory-method.select-initial", {{"method", "perpetual"}}) +
      request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
      request("products.create", {{"name", "Tea"}}) +
      request(
          "products.add-opening-stock",
          {{"id", 1}, {"quantity", 100}, {"unitCost", "10.00"}, {"effectiveOn", "2026-01-01"}}) +
      request("invoices.create", {{"input", document("2026-01-20", 30, "12.00")}}) +
      request("inventory-counts.create", {{"effectiveOn", "2026-01-31"}}));
  ASSERT_EQ(answers.size(), 6u);
  for (const Json& answer : answers)
    ASSERT_TRUE(answer.contains("ok")) << answer;
  const std::string count = answers[5]["ok"]["sync_id"];
  const Json lines =
      Json::array({{{"productId", 1}, {"locationId", 1}, {"expectedQty", 70}, {"countedQty", 70}}});
  answers = app(
      request("inventory-counts.save-lines", {{"syncId", count}, {"lines", lines}}) +
      request("inventory-counts.post", {{"syncId", count}}) +
      request("inventory-closes.create", {{"startDate", "2026-01-01"}, {"endDate", "2026-01-31"}}) +
      request("inventory-closes.review", {{"startDate", "2026-01-01"}, {"endDate", "2026-01-31"}}));
  ASSERT_EQ(answers.size(), 4u);
  for (const Json& answer : answers)
    ASSERT_TRUE(answer.contains("ok")) << answer;
  const int64_t closeId = answers[2]["ok"]["id"];
  const std::string close = answers[2]["ok"]["sync_id"];
  answers = app(request("inventory-closes.approve", {{"id", closeId}}) +
                request("inventory-method.convert", {{"method", "periodic"},
                                                     {"boundaryCloseSyncId", close},
                                                     {"reason", "yearly review"}}));
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0]["ok"]["state"], "closed") << answers[0];
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];

  const std::string reopen =
      request("inventory-closes.reopen", {{"id", closeId}, {"reason", "recount January"}});
  answers =
      staffApp({"accounting.inventory_closes.view", "accounting.inventory_closes.reopen"}, reopen);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["error"]["code"], "permission_denied") << answers[0];
  EXPECT_EQ(app(request("inventory-closes.get", {{"id", closeId}}))[0]["ok"]["state"], "closed");

  answers = staffApp({"accounting.inventory_closes.view", "accounting.inventory_closes.reopen",
                      "accounting.inventory_method.change"},
                     reopen);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["ok"]["state"], "superseded") << answers[0];
  // The lock now runs open-ended from the periodic method's first day.
  answers = app(request("invoices.create", {{"input", document("2026-02-05", 1, "12.00")}}) +
                request("invoices.create", {{"input", document("2026-01-25", 1, "12.00")}}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["error"]["code"], "closed_accounting_period") << answers[0];
  EXPECT_EQ(answers[0]["error"]["message"], "Accounting period is closed for 2026-02-05");
  EXPECT_TRUE(answers[1].contains("ok")) << answers[1];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

// A customer's opening kept as one journal by the older books is adopted from the console as a
// posted legacy document, once; the journal can then only be undone by cancelling the document,
// and a journal changed behind its back is refused.
TEST_F(ClosesAppTest, ALegacyOpeningJournalIsAdoptedThroughTheConsole) {
  std::vector<Json> answers = app(request("customers.create", {{"name", "Old customer"}}));
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const int64_t customer = answers[0]["ok"]["id"];
  int64_t entry = 0;
  {
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      entry = tx.runAsync(
                    "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
                    "effective_at, description) VALUES (?, 'party_opening_balance', ?, "
                    "'opening_balance', '2025-12-31', 'Opening balance')",
                    {"je-party_opening_balance-" + std::to_string(customer) + "-opening_balance",
                     customer})
                  .lastInsertRowId;
      int index = 0;
      for (const auto& [code, direction, party] :
           {std::tuple<const char*, const char*, bool>{"accounts_receivable", "debit", true},
            {"opening_balance_equity", "credit", false}}) {
        tx.runAsync(
            "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, party_id, "
            "line_index, direction, amount_minor, currency, base_amount_minor, base_currency, "
            "exchange_rate) SELECT ?, ?, id, ?, ?, ?, 1250000, 'USD', 1250000, 'USD', 1 FROM "
            "accounts WHERE code = ?",
            {"jl-party_opening_balance-" + std::to_string(customer) + "-opening_balance-" +
                 std::to_string(index + 1),
             entry, party ? Json(customer) : Json(), index, direction, code});
        ++index;
      }
    });
  }
  const std::string adopt = request("opening-balances.adopt-legacy", {{"journalEntryId", entry}});
  // What adopting records is read first, and the list of legacy journals says what became of it.
  answers = app(request("opening-balances.preview-legacy", {{"journalEntryId", entry}}) +
                request("opening-balances.legacy-journals", Json::object()));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["ok"]["state"], "eligible") << answers[0];
  EXPECT_EQ(answers[0]["ok"]["amountMinor"], 1250000) << answers[0];
  EXPECT_EQ(answers[1]["ok"][0]["journalEntryId"], entry) << answers[1];
  answers = app(adopt + adopt + request("opening-balances.list", Json::object()) +
                request("opening-balances.adopt-legacy", {{"journalEntryId", entry + 100}}) +
                request("opening-balances.legacy-journals", Json::object()));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4]["ok"][0]["state"], "adopted") << answers[4];
  EXPECT_EQ(answers[4]["ok"][0]["openingBalanceId"], answers[0]["ok"]["id"]) << answers[4];
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  const Json& adopted = answers[0]["ok"];
  EXPECT_EQ(adopted["amount"], "125.0000");
  EXPECT_EQ(adopted["status"], "posted");
  EXPECT_EQ(answers[1]["ok"]["id"], adopted["id"]) << "adopting again answers the same document";
  ASSERT_EQ(answers[2]["ok"].size(), 1u) << answers[2];
  EXPECT_EQ(answers[2]["ok"][0]["legacy"], 1);
  EXPECT_EQ(answers[3]["error"]["code"], "resources.opening-balances.errors.target_unavailable");

  // A journal changed behind the document's back is refused, and cancelling reverses it once it
  // says again what was adopted.
  const auto setJournal = [&](int64_t units) {
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      tx.runAsync(
          "UPDATE journal_lines SET amount_minor = ?1, base_amount_minor = ?1 WHERE "
          "journal_entry_id = ?2",
          {units, entry});
    });
  };
  const std::string cancel =
      request("opening-balances.cancel", {{"id", adopted["id"]}, {"reason", "Entered twice"}});
  setJournal(1300000);
  answers = app(adopt + cancel);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["error"]["code"], "resources.opening-balances.errors.legacy_changed");
  EXPECT_EQ(answers[1]["error"]["code"], "resources.opening-balances.errors.legacy_changed");
  setJournal(1250000);
  answers = app(cancel + request("customers.get", {{"id", customer}}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["ok"]["status"], "cancelled") << answers[0];
  EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kestrova
