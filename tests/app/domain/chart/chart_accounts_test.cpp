/*
 * Tests the chart of accounts at two levels. The first group calls the functions that create,
 * move, delete, rename and number accounts, and compares their error codes. The second writes
 * plain SQL past those functions to show that the database itself keeps the tree valid and creates
 * money account ledgers. Both start from a freshly provisioned default chart and find its accounts
 * by code.
 */
#include <gtest/gtest.h>

#include "app/domain/chart/chart_account_error.h"
#include "app/domain/chart/chart_accounts.h"
#include "app/domain/chart/chart_provisioning.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;

// Each test gets a new fixture with the chart already provisioned, so the chart's codes can be
// looked up from the first line.
class ChartAccountsTest : public ::testing::Test {
 protected:
  // The chart is committed here, which idOf depends on, since it reads through another connection.
  ChartAccountsTest() {
    fixture_.transaction(
        [](TransactionContext& sql) { provisionWorkspaceChart(sql, defaultChartTemplate()); });
  }

  // The id of the account with the code, as committed (read on a connection of its own, outside
  // any transaction of the test).
  int64_t idOf(const std::string& code) {
    // Can be called inside a transaction for accounts that were committed earlier, but cannot see
    // one that the open transaction has just added. The code must exist, because the result is
    // dereferenced without a check.
    DirectSqliteConnection reader(fixture_.file());
    return (*reader.getFirstAsync("SELECT id FROM accounts WHERE code = ?", {code}))["id"]
        .get<int64_t>();
  }

  // The ChartAccountError code of work run in a transaction, or "".
  std::string failureCode(const std::function<void(TransactionContext&)>& work) {
    // Only ChartAccountError becomes a code. Another exception leaves the helper and fails the
    // test, so an SQL error cannot pass for a business rule.
    try {
      fixture_.transaction(work);
    } catch (const ChartAccountError& error) {
      return std::string(error.codeName());
    }
    return "";
  }

  // Commits before returning, so the new id can be used in later transactions and the account can
  // be found through idOf.
  ChartAccount create(const std::string& parentCode, const std::string& name,
                      const std::string& number = "") {
    ChartAccount account;
    fixture_.transaction([&](TransactionContext& sql) {
      account = createChartAccountInTransaction(sql, {idOf(parentCode), Json{{"en", name}}, number},
                                                fixture_.services);
    });
    return account;
  }

  // Posts one journal line on the account.
  static void postLine(TransactionContext& sql, int64_t accountId) {
    // The entry comes first because the line refers to its id. Both sync ids are built from the
    // account id, so a second call for the same account would repeat them; call it once per
    // account.
    const int64_t entry =
        sql.runAsync(
               "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
               "effective_at, description) VALUES (?, 'accountant_journal', 1, 'adjustment', "
               "'2024-01-01', 'Test')",
               SqlParams{"je-" + std::to_string(accountId)})
            .lastInsertRowId;
    sql.runAsync(
        "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, direction, "
        "amount_minor, currency, base_amount_minor, base_currency) VALUES (?, ?, ?, 'debit', "
        "10000, 'USD', 10000, 'USD')",
        SqlParams{"jl-" + std::to_string(accountId), entry, accountId});
  }

  DomainFixture fixture_;
};

TEST_F(ChartAccountsTest, CreateTakesTheParentsCategoryAndChecksNamesAndNumbers) {
  // Only parent, name and number are given. Category and normal balance must come from the parent
  // group.
  const ChartAccount fuel = create("chart:general-trading:administrative_expenses", "Fuel", "5320");
  EXPECT_EQ(fuel.category, "expense");
  EXPECT_EQ(fuel.normalBalance, "debit");
  EXPECT_TRUE(fuel.syncId.starts_with("account-"));
  // The code is derived from the generated sync id, so the name plays no part in it.
  EXPECT_EQ(fuel.code, "custom:" + fuel.syncId);
  EXPECT_EQ(fuel.accountNumber, "5320");
  // The contra flag is taken from the drawings group as well, and the debit balance goes with it.
  const ChartAccount drawing = create("chart:general-trading:drawings", "Partner B");
  EXPECT_TRUE(drawing.isContra);
  EXPECT_EQ(drawing.normalBalance, "debit");
  // The two successful calls leave one audit record each. This is checked before the refused calls
  // begin.
  ASSERT_EQ(fixture_.audit.records.size(), 2u);
  EXPECT_EQ(fixture_.sync.operations[0], "upsert accounts " + fuel.syncId);

  const int64_t admin = idOf("chart:general-trading:administrative_expenses");
  EXPECT_EQ(
      failureCode([&](TransactionContext& sql) {
        // Fuel already holds 5320, although the name differs.
        createChartAccountInTransaction(sql, {admin, Json{{"en", "X"}}, "5320"}, fixture_.services);
      }),
      "numberTaken");
  EXPECT_EQ(
      failureCode([&](TransactionContext& sql) {
        // A name of spaces counts as empty, even though the language key is present.
        createChartAccountInTransaction(sql, {admin, Json{{"en", " "}}, ""}, fixture_.services);
      }),
      "nameRequired");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Rent is a ledger that takes postings and not a group, so nothing can be placed
              // under it.
              createChartAccountInTransaction(
                  sql, {idOf("chart:general-trading:rent"), Json{{"en", "X"}}, ""},
                  fixture_.services);
            }),
            "invalidParent");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Without a parent there is no category to take over, so a new top-level account is
              // refused.
              createChartAccountInTransaction(sql, {std::nullopt, Json{{"en", "X"}}, ""},
                                              fixture_.services);
            }),
            "invalidParent");
  // Switched off last, because it would block the other calls too. The input that follows is
  // otherwise valid, so the refusal can only come from the permission.
  fixture_.permissions.allowAll = false;
  EXPECT_EQ(
      failureCode([&](TransactionContext& sql) {
        createChartAccountInTransaction(sql, {admin, Json{{"en", "X"}}, ""}, fixture_.services);
      }),
      "permission");
}

TEST_F(ChartAccountsTest, MovingGuardsAgainstCyclesAndBuiltInStructure) {
  const ChartAccount parent = create("chart:general-trading:administrative_expenses", "Fleet");
  // Only ledgers are created by users; make this one a group for the test's hierarchy.
  fixture_.transaction([&](TransactionContext& sql) {
    sql.runAsync("UPDATE accounts SET is_group = 1 WHERE id = ?", SqlParams{parent.id});
  });
  // Filled inside the transaction and used by the moves after it.
  ChartAccount child;
  fixture_.transaction([&](TransactionContext& sql) {
    child = createChartAccountInTransaction(sql, {parent.id, Json{{"en", "Trucks"}}, ""},
                                            fixture_.services);
    // The child becomes a group too. Otherwise moving the parent under it could fail for not being
    // a group, and the cycle check would go untested.
    sql.runAsync("UPDATE accounts SET is_group = 1 WHERE id = ?", SqlParams{child.id});
  });
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Trucks lies under Fleet, so Fleet under Trucks would cut both off from the rest of
              // the tree.
              moveChartAccountInTransaction(sql, parent.id, child.id, fixture_.services);
            }),
            "cycle");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              moveChartAccountInTransaction(sql, parent.id, parent.id, fixture_.services);
            }),
            "cycle");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Sales belongs to another category than the expense account being moved.
              moveChartAccountInTransaction(sql, parent.id, idOf("chart:general-trading:sales"),
                                            fixture_.services);
            }),
            "invalidParent");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // The target is valid, as the last move in this test shows, so the refusal is due to
              // rent being part of the built-in chart.
              moveChartAccountInTransaction(sql, idOf("chart:general-trading:rent"),
                                            idOf("chart:general-trading:other_expenses"),
                                            fixture_.services);
            }),
            "protected");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // The allowed case: a custom account goes to a group of the same category outside
              // its own subtree.
              moveChartAccountInTransaction(
                  sql, child.id, idOf("chart:general-trading:other_expenses"), fixture_.services);
            }),
            "");
  // Built directly to check its two texts: what() holds the short code name, and userText() the
  // sentence for the user.
  const ChartAccountError error(ChartAccountErrorCode::Cycle);
  EXPECT_STREQ(error.what(), "Chart account: cycle");
  EXPECT_EQ(error.userText(), "An account cannot be moved beneath itself or one of its children.");
}

TEST_F(ChartAccountsTest, DeletingNeedsACustomUnusedAccount) {
  const ChartAccount fuel = create("chart:general-trading:administrative_expenses", "Fuel");
  // Posted in a transaction of its own, so the line is committed before the deletion is tried.
  fixture_.transaction([&](TransactionContext& sql) { postLine(sql, fuel.id); });
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              deleteChartAccountInTransaction(sql, fuel.id, fixture_.services);
            }),
            "inUse");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              deleteChartAccountInTransaction(sql, idOf("chart:general-trading:rent"),
                                              fixture_.services);
            }),
            "protected");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // An id that no account has must give notFound and not pass as a deletion that had
              // nothing to do.
              deleteChartAccountInTransaction(sql, 99999, fixture_.services);
            }),
            "notFound");
  // Custom like Fuel but without postings, so the journal line is what makes the difference
  // between the two results.
  const ChartAccount unused = create("chart:general-trading:administrative_expenses", "Spare");
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              deleteChartAccountInTransaction(sql, unused.id, fixture_.services);
            }),
            "");
  // The sync operation carries the sync id, which is read from the copy taken before the row was
  // removed.
  EXPECT_EQ(fixture_.sync.operations.back(), "delete accounts " + unused.syncId);
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              findChartAccount(sql, unused.id, fixture_.services);
            }),
            "notFound");
}

TEST_F(ChartAccountsTest, RenamingRespectsProtectionAndMoneyLedgersChangeThroughTheirSource) {
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Expenses is a fixed part of the chart's structure, so even its name cannot be
              // changed here.
              updateChartAccountInTransaction(
                  sql, {idOf("chart:general-trading:expenses"), Json{{"en", "Costs"}}, "5"},
                  fixture_.services);
            }),
            "protected");
  fixture_.transaction([&](TransactionContext& sql) {
    // Rent also comes from the chart, yet its name and number may change. Protection from moving
    // and deleting does not cover renaming.
    const ChartAccount rent = updateChartAccountInTransaction(
        sql, {idOf("chart:general-trading:rent"), Json{{"en", "Shop rent"}}, "5302"},
        fixture_.services);
    EXPECT_EQ(rent.names["en"], "Shop rent");
    EXPECT_FALSE(rent.names.contains("ar")) << "the names given replace the stored ones";
  });
  EXPECT_EQ(failureCode([&](TransactionContext& sql) {
              // Another account of the provisioned chart holds 5303, so the whole update is
              // refused, including the name.
              updateChartAccountInTransaction(
                  sql, {idOf("chart:general-trading:rent"), Json{{"en", "Rent"}}, "5303"},
                  fixture_.services);
            }),
            "numberTaken");
}

TEST_F(ChartAccountsTest, ParentOptionsListGroupsOfTheCategoryOutsideTheSubtree) {
  fixture_.transaction([&](TransactionContext& sql) {
    const int64_t current = idOf("chart:general-trading:current_assets");
    // Leaves out current assets and the groups below it, since choosing one of them as its new
    // parent would form a cycle. That is why no number starting with 11 appears in the list.
    const ChartParentOptions options =
        getChartParentOptions(sql, "asset", current, "", 0, fixture_.services);
    std::vector<std::string> numbers;
    // The account number is optional, so a group without one would show up as an empty string in
    // the comparison.
    for (const ChartAccount& group : options.groups)
      numbers.push_back(group.accountNumber.value_or(""));
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "12", "1201", "1202", "1203", "1204", "1205",
                                                 "1206", "1207", "1208", "1209"}));
    EXPECT_FALSE(options.hasMore);
    // The filter matches part of an Arabic name. No account is excluded this time, so a group
    // below current assets can be found.
    const ChartParentOptions banks =
        getChartParentOptions(sql, "asset", std::nullopt, "المصرفية", 0, fixture_.services);
    ASSERT_EQ(banks.groups.size(), 1u);
    EXPECT_EQ(banks.groups[0].code, "chart:general-trading:banks");
    // The percent sign is taken as plain text. As a wildcard it would match every asset group.
    EXPECT_TRUE(getChartParentOptions(sql, "asset", std::nullopt, "%", 0, fixture_.services)
                    .groups.empty());
  });
}

TEST_F(ChartAccountsTest, MoneyAccountNumbersFollowTheirControlGroup) {
  fixture_.transaction([&](TransactionContext& sql) {
    // An empty request gives the next free number under the group for that kind: 1102 for banks
    // and 1103 for wallets.
    EXPECT_EQ(resolveMoneyAccountNumber("bank", "", std::nullopt, sql), "110202");
    EXPECT_EQ(resolveMoneyAccountNumber("wallet", "", std::nullopt, sql), "110302");
    // A number typed by the user is trimmed and kept when it is free, without being moved to the
    // next in line.
    EXPECT_EQ(resolveMoneyAccountNumber("cash", " 110150 ", std::nullopt, sql), "110150");
    // The part after the prefix 1102 is counted by itself: 999 becomes 1000, which gives 11021000.
    // Adding one to the whole number would give 1103000, which begins with the wallets' prefix.
    sql.runAsync("UPDATE accounts SET account_number = '1102999' WHERE code = 'bank_account'");
    EXPECT_EQ(resolveMoneyAccountNumber("bank", "", std::nullopt, sql), "11021000");
    // A requested number that is taken throws and is not replaced by the next free one.
    EXPECT_THROW(resolveMoneyAccountNumber("bank", "1102999", std::nullopt, sql),
                 ChartAccountError);
  });
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

// The database's own text of the failure of work (without the command's prefix), or "".
std::string databaseFailure(testing::DomainFixture& fixture,
                            const std::function<void(TransactionContext&)>& work) {
  // Removed from the front of the message so that tests can compare the database's own words. A
  // message without this prefix is returned whole, so an unexpected error still shows up in the
  // comparison.
  const std::string prefix = "Desktop SQLite run failed: ";
  try {
    fixture.transaction(work);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
  }
  return "";
}

// Reads on the caller's transaction, unlike idOf above, so it also sees rows that are not
// committed yet. The code must exist here too.
int64_t accountId(TransactionContext& sql, const std::string& code) {
  return (*sql.getFirstAsync("SELECT id FROM accounts WHERE code = ?", SqlParams{code}))["id"]
      .get<int64_t>();
}

// Uses plain SQL on purpose, so that none of the checks in the chart functions can step in before
// the database does.
TEST(ChartGuards, TheDatabaseRefusesWhatWouldBreakTheTree) {
  testing::DomainFixture fixture;
  fixture.transaction(
      [](TransactionContext& sql) { provisionWorkspaceChart(sql, defaultChartTemplate()); });
  EXPECT_EQ(databaseFailure(fixture,
                            [](TransactionContext& sql) {
                              // The entry itself is valid. Only the line below breaks a rule,
                              // because it posts to cash, which is a group.
                              const int64_t entry =
                                  sql.runAsync(
                                         "INSERT INTO journal_entries (sync_id, source_kind, "
                                         "source_id, source_event, effective_at, description) "
                                         "VALUES ('je-g', 'accountant_journal', 1, 'adjustment', "
                                         "'2024-01-01', 'Test')")
                                      .lastInsertRowId;
                              sql.runAsync(
                                  "INSERT INTO journal_lines (sync_id, journal_entry_id, "
                                  "account_id, direction, amount_minor, currency, "
                                  "base_amount_minor, base_currency) VALUES ('jl-g', ?, ?, "
                                  "'debit', 1, 'USD', 1, 'USD')",
                                  SqlParams{entry, accountId(sql, "chart:general-trading:cash")});
                            }),
            "Journal entries require a posting account");
  EXPECT_EQ(databaseFailure(fixture,
                            [](TransactionContext& sql) {
                              // Banks lies beneath current assets, so this update would make an
                              // account its own ancestor.
                              sql.runAsync("UPDATE accounts SET parent_account_id = ? WHERE id = ?",
                                           SqlParams{accountId(sql, "chart:general-trading:banks"),
                                                     accountId(sql,
                                                               "chart:general-trading:current_"
                                                               "assets")});
                            }),
            "Account hierarchy cannot contain a cycle");
  EXPECT_EQ(databaseFailure(fixture,
                            [](TransactionContext& sql) {
                              // Rent is an expense and sales is not, so the group's category does
                              // not fit.
                              sql.runAsync(
                                  "UPDATE accounts SET parent_account_id = ? WHERE code = ?",
                                  SqlParams{accountId(sql, "chart:general-trading:sales"),
                                            "chart:general-trading:rent"});
                            }),
            "Account parent must be a group of the same category");
}

TEST(ChartGuards, MoneyAccountLedgersAreNumberedUnderTheirGroup) {
  testing::DomainFixture fixture(/*seedMoneyAccount=*/true);
  fixture.transaction([](TransactionContext& sql) {
    // The seeded cash account's ledger exists before the chart; provisioning places it.
    provisionChartTemplate(sql, defaultChartTemplate());
    // Only the seeded account has a money_account_id at this point, so the query needs no code.
    // Its number is 110102 because the chart's own cash on hand ledger has 110101.
    const Json seeded = *sql.getFirstAsync(
        "SELECT a.account_number, p.code AS parent FROM accounts a JOIN accounts p ON p.id = "
        "a.parent_account_id WHERE a.money_account_id IS NOT NULL");
    EXPECT_EQ(seeded["parent"], "chart:general-trading:cash");
    EXPECT_EQ(seeded["account_number"], "110102");

    // The number is resolved first and then stored with the money account, in the same
    // transaction.
    const std::string number = resolveMoneyAccountNumber("bank", "", std::nullopt, sql);
    sql.runAsync(
        "INSERT INTO money_accounts (sync_id, name, names, kind, currency, account_number) "
        "VALUES ('ma-bank', 'Bank', '{\"en\":\"Bank\"}', 'bank', 'USD', ?)",
        SqlParams{number});
    // Only money_accounts was written, so this ledger was created by the database, which built its
    // code and sync id from 'ma-bank'.
    const Json ledger = *sql.getFirstAsync(
        "SELECT a.code, a.sync_id, a.account_number, p.code AS parent FROM accounts a JOIN "
        "accounts p ON p.id = a.parent_account_id WHERE a.code = 'money:ma-bank'");
    EXPECT_EQ(ledger["account_number"], "110202");
    EXPECT_EQ(ledger["parent"], "chart:general-trading:banks");
    EXPECT_EQ(ledger["sync_id"], "acct-money-ma-bank");
    // The ledger now occupies 110202, so the same request moves on by one.
    EXPECT_EQ(resolveMoneyAccountNumber("bank", "", std::nullopt, sql), "110203");
  });
  // Runs after the transaction above has committed. Without the stored ledger the DELETE would
  // match no row, and nothing would be refused.
  EXPECT_EQ(databaseFailure(fixture,
                            [](TransactionContext& sql) {
                              sql.runAsync("DELETE FROM accounts WHERE code = 'money:ma-bank'");
                            }),
            "Money account ledgers are retained with their source");
}

}  // namespace
}  // namespace kestrova::app
