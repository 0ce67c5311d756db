// A workspace with the default chart and one cash money account ("ma-till", USD), helpers that
// create source rows and read entries back as text, and the ledger audit after every test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/ledger/posting_request.h"
#include "base/canonical_json.h"
#include "testing/ledger_audit.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app::testing {

// Helpers that take no tx open a transaction of their own, so work that is already inside one
// should use tx directly or the overload that accepts it. GoogleTest builds a new object per test,
// which gives each test its own fixture, chart and source counter.
class LedgerTest : public ::testing::Test {
 protected:
  // The chart and the money account are written in one transaction, chart first, so a test body
  // starts with both in place or does not start.
  LedgerTest() {
    transaction([](TransactionContext& tx) {
      provisionWorkspaceChart(tx, defaultChartTemplate());
      tx.runAsync(
          "INSERT INTO money_accounts (sync_id, name, names, kind, currency) "
          "VALUES ('ma-till', 'Till', '{\"en\":\"Till\"}', 'cash', 'USD')");
    });
  }

  // Every scenario leaves a sound ledger behind.
  void TearDown() override {
    // A test that deliberately leaves faulty books clears the flag first; otherwise a fault found
    // here fails the test that just ran.
    if (!auditAfterTest_)
      return;
    EXPECT_THAT(auditFaults(), ::testing::IsEmpty());
  }

  void transaction(const std::function<void(TransactionContext&)>& work) {
    fixture_.transaction(work);
  }

  // The callback returns nothing, so the result is carried out through the captured vector. An
  // empty list means the audit found no fault.
  std::vector<std::string> auditFaults() {
    std::vector<std::string> faults;
    transaction([&](TransactionContext& tx) { faults = kestrova::testing::ledgerAuditFaults(tx); });
    return faults;
  }

  // A row of accountant_journals to post against (the audit wants every source row to exist).
  int64_t newJournalSource(TransactionContext& tx) {
    // Incremented before use, so the first row is "source-1". A rollback does not turn the counter
    // back, which means a name is skipped rather than reused.
    const int64_t n = ++sources_;
    return tx
        .runAsync(
            "INSERT INTO accountant_journals (sync_id, effective_on, purpose, fact_json) "
            "VALUES (?, '2024-01-01', 'adjustment', '{}')",
            {"source-" + std::to_string(n)})
        .lastInsertRowId;
  }

  // Commits the row before returning, so later transactions in the test can post against the id.
  int64_t newJournalSource() {
    int64_t id = 0;
    transaction([&](TransactionContext& tx) { id = newJournalSource(tx); });
    return id;
  }

  // Takes the first value of the first row, so a query should select one integer column.
  int64_t scalar(const std::string& sql, const SqlParams& params = {}) {
    int64_t value = 0;
    transaction([&](TransactionContext& tx) {
      const std::optional<Json> row = tx.getFirstAsync(sql, params);
      // A missing row becomes -1, which keeps it apart from a count of 0.
      value = row ? row->begin()->get<int64_t>() : -1;
    });
    return value;
  }

  // Gives the id in accounts, not the one in money_accounts that moneyAccountId() returns; posted
  // lines store both.
  int64_t moneyLedgerId() {
    return scalar(
        "SELECT account.id FROM accounts AS account JOIN money_accounts AS money "
        "ON money.id = account.money_account_id WHERE money.sync_id = 'ma-till'");
  }

  int64_t moneyAccountId() {
    return scalar("SELECT id FROM money_accounts WHERE sync_id = 'ma-till'");
  }

  // The entry and its lines, every column, as one text (compares stored bytes).
  std::string entryText(const std::string& syncId) {
    // An unknown sync id gives an empty text, so a before and after comparison proves something
    // once the entry is known to exist.
    std::string text;
    transaction([&](TransactionContext& tx) {
      const std::optional<Json> entry =
          tx.getFirstAsync("SELECT * FROM journal_entries WHERE sync_id = ?", {syncId});
      if (!entry)
        return;
      text = canonicalJson(*entry);
      // Ordering by id keeps the text stable, and since ids are part of it, lines deleted and
      // inserted again show up even with equal amounts.
      for (const Json& line :
           tx.getAllAsync("SELECT * FROM journal_lines WHERE journal_entry_id = ? ORDER BY id",
                          {entry->at("id")}))
        text += "\n" + canonicalJson(line);
    });
    return text;
  }

  // "<direction> <code> <amount>/<base>" per line, in line_index order.
  std::vector<std::string> linesOf(const std::string& syncId) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction AS direction, account.code AS code, "
               "line.amount_minor AS amount, line.base_amount_minor AS base, "
               "line.line_index AS line_index, line.sync_id AS sync_id "
               "FROM journal_lines AS line JOIN journal_entries AS entry "
               "ON entry.id = line.journal_entry_id JOIN accounts AS account "
               "ON account.id = line.account_id WHERE entry.sync_id = ? ORDER BY line.line_index",
               {syncId}))
        lines.push_back(row.at("direction").get<std::string>() + " " +
                        row.at("code").get<std::string>() + " " +
                        std::to_string(row.at("amount").get<int64_t>()) + "/" +
                        std::to_string(row.at("base").get<int64_t>()));
    });
    return lines;
  }

  // Sets transaction amount and base amount to the same units. Tests that need them to differ
  // change exactUnits->base afterwards, and tests of decimal text reset exactUnits and fill
  // amount.
  static PostingLine line(std::string code, std::string direction, int64_t units,
                          std::string currency = "USD") {
    PostingLine posting;
    posting.accountCode = std::move(code);
    posting.direction = std::move(direction);
    posting.currency = std::move(currency);
    posting.exactUnits = ExactUnits{units, units};
    return posting;
  }

  // The defaults fit rows made by newJournalSource(). Kind, id and event together identify the
  // entry, as in "je-accountant_journal-7-adjustment" for id 7, so another kind needs an id from
  // its own table.
  static PostingSource source(int64_t id, std::string effectiveAt = "2024-05-01",
                              std::string kind = "accountant_journal",
                              std::string event = "adjustment") {
    PostingSource posting;
    posting.sourceKind = std::move(kind);
    posting.sourceId = id;
    posting.sourceEvent = std::move(event);
    posting.effectiveAt = std::move(effectiveAt);
    posting.description = "Test posting";
    return posting;
  }

  // The message of what work throws in a transaction, or "" when it succeeds.
  std::string failure(const std::function<void(TransactionContext&)>& work) {
    // The catch sits outside transaction(), so the exception has already passed through it when
    // the message is read. Types not derived from std::exception are not caught.
    try {
      transaction(work);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  DomainFixture fixture_;
  bool auditAfterTest_ = true;

 private:
  int64_t sources_ = 0;
};

}  // namespace kestrova::app::testing
