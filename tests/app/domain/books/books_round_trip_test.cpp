/*
 * Runs plain-text journals through the importer into a real ledger and back out through the
 * exporter. The large test generates a journal, imports it twice, exports it and lets the hledger
 * program judge the result, comparing balances account by account. Accounts are matched by the
 * last segment of their name, which has to survive the trip while the names before it may change.
 * The smaller tests cover refused journals, batches that fail halfway and exports limited to a
 * range of dates. Amounts are compared as whole numbers of ten-thousandths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "app/domain/books/books_export.h"
#include "app/domain/books/books_import.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::IsEmpty;
using testing::LedgerTest;

class BooksTest : public LedgerTest {
 protected:
  // The text is parsed in full before importBooks is called, so a syntax error on the last line
  // still stops everything before the first write. importBooks gets a function that runs work in a
  // transaction, which lets it commit batch by batch.
  BooksImportResult import(const std::string& text, std::size_t batchSize = 500) {
    BooksImportOptions options;
    options.batchSize = batchSize;
    return importBooks([this](const auto& work) { transaction(work); }, parsePlainTextJournal(text),
                       fixture_.services, options);
  }

  std::string exported(const BooksExportRange& range = {}) {
    std::ostringstream out;
    transaction([&](TransactionContext& tx) { exportBooks(tx, range, out); });
    return out.str();
  }

  // Base balance (debits - credits) per last code segment of every account with lines.
  std::map<std::string, int64_t> balancesBySegment() {
    // Keyed by the last segment because the export writes the ledger's own account names in the
    // middle: Assets:Cash on hand:cash_on_hand comes back as Assets:Legacy cash
    // balances:cash_on_hand. Two accounts sharing a last segment would overwrite each other here,
    // so the journals must avoid that.
    std::map<std::string, int64_t> balances;
    transaction([&](TransactionContext& tx) {
      for (const Json& row :
           tx.getAllAsync("SELECT account.code AS code, sum(CASE line.direction WHEN 'debit' THEN "
                          "line.base_amount_minor ELSE -line.base_amount_minor END) AS balance "
                          "FROM journal_lines AS line JOIN accounts AS account ON account.id = "
                          "line.account_id "
                          "GROUP BY account.id")) {
        const std::string code = row.at("code").get<std::string>();
        // For a code without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole code
        // is the key.
        balances[code.substr(code.rfind(':') + 1)] = row.at("balance").get<int64_t>();
      }
    });
    return balances;
  }

  int64_t count(const char* table) { return scalar(std::string("SELECT count(*) FROM ") + table); }
};

// "USD -12.34" for -1234 cents.
std::string usd(int64_t cents) {
  char text[64];
  // The sign is written separately because integer division would lose it: -50 / 100 is 0, and -50
  // cents must become "USD -0.50".
  std::snprintf(text, sizeof text, "USD %s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(std::llabs(cents) / 100),
                static_cast<long long>(std::llabs(cents) % 100));
  return text;
}

// A journal of `count` transactions of 2 to 4 postings over known and new accounts, with elided
// amounts, codes and comments, from a fixed seed.
std::string generatedJournal(int count) {
  const std::vector<std::string> accounts = {"Assets:Cash on hand:cash_on_hand",
                                             "Assets:Bank:bank_account",
                                             "Income:Sales:sales_revenue",
                                             "revenue:Services:service_income",
                                             "Expenses:Office rent",
                                             "expenses:Utilities",
                                             "Liabilities:Loans:short_term_borrowings",
                                             "Equity:Owner"};
  // The seed is fixed so that a failure can be repeated with the same journal.
  std::mt19937 random(20240501);
  std::ostringstream text;
  text << "; generated journal\naccount Expenses:Office rent  ; Office rent\n\n";
  for (int index = 0; index < count; ++index) {
    char date[16];
    // Days stop at 28, so every month gets a valid date.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(random() % 12),
                  1 + static_cast<int>(random() % 28));
    text << date << (index % 7 == 0 ? " * (T" + std::to_string(index) + ")" : std::string())
         << " Transaction " << index << "  ; generated\n";
    const int postings = 2 + static_cast<int>(random() % 3);
    int64_t sum = 0;
    // Writes all postings but the last, with amounts from -500.00 to 1499.99, and keeps their sum.
    // The last posting then takes minus that sum, so each transaction balances.
    for (int posting = 0; posting + 1 < postings; ++posting) {
      const int64_t cents = static_cast<int64_t>(random() % 200000) - 50000;
      sum += cents;
      text << "    " << accounts[random() % accounts.size()] << "  " << usd(cents) << "\n";
    }
    const std::string& last = accounts[random() % accounts.size()];
    // Every third transaction leaves out the last amount, so the parser must work it out; the
    // others spell it out. Both forms have to give the same balance.
    if (index % 3 == 0)
      text << "    " << last << "\n";
    else
      text << "    " << last << "  " << usd(-sum) << "\n";
    text << "\n";
  }
  return text.str();
}

bool hledgerAvailable() {
  return std::system("command -v hledger > /dev/null 2>&1") == 0;
}

// What a command prints on standard output, and its exit status.
std::pair<int, std::string> runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return {-1, ""};
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, read);
  return {pclose(pipe), output};
}

// hledger's balance per account (last name segment -> storage units) from its CSV report.
std::map<std::string, int64_t> hledgerBalances(const std::string& file) {
  const auto [status, csv] =
      runCommand("hledger -f '" + file + "' balance --flat --no-total --empty -O csv");
  EXPECT_EQ(status, 0) << csv;
  std::map<std::string, int64_t> balances;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    // "account","USD -12.50"
    const auto split = line.find("\",\"");
    if (split == std::string::npos)
      continue;
    // Skips the opening quote and stops before the separator. The amount starts three characters
    // after the split, past the quote, comma and quote.
    const std::string account = line.substr(1, split - 1);
    std::string amount = line.substr(split + 3);
    amount = amount.substr(0, amount.find('"'));
    // Cuts off the commodity before the last space. An amount without a space, such as a bare 0,
    // is taken whole.
    const auto space = amount.rfind(' ');
    const std::string number = space == std::string::npos ? amount : amount.substr(space + 1);
    const bool negative = number.front() == '-';
    std::string digits;
    for (char c : number) {
      if (std::isdigit(static_cast<unsigned char>(c)))
        digits += c;
    }
    const auto point = number.find('.');
    const std::size_t decimals = point == std::string::npos ? 0 : number.size() - point - 1;
    int64_t units = digits.empty() ? 0 : std::stoll(digits);
    // Scales to four decimals. For "-12.50" the digits are 1250 with two decimals, so two rounds
    // give 125000, and the sign noted earlier makes it -125000.
    for (std::size_t digit = decimals; digit < 4; ++digit)
      units *= 10;
    // Accounts with a zero balance are left out, so whoever compares with this map must drop zeros
    // as well.
    if (units != 0)
      balances[account.substr(account.rfind(':') + 1)] = negative ? -units : units;
  }
  return balances;
}

// The steps depend on each other: the second import must leave the ledger unchanged, or the export
// and the balances compared after it would hold doubled entries.
TEST_F(BooksTest, GeneratedJournalRoundTripsThroughHledger) {
  if (!hledgerAvailable())
    GTEST_SKIP() << "hledger is not installed (scripts/setup installs it): round trip not run";
  const std::string journal = generatedJournal(2000);
  const BooksImportResult first = import(journal);
  EXPECT_EQ(first.transactions, 2000u);
  // Posted and empty together must account for all 2000 transactions, so none is dropped silently.
  // On the second import only the posted ones are reported as already present.
  EXPECT_EQ(first.posted + first.empty, 2000u);
  EXPECT_EQ(first.accountsCreated, 3u);  // Office rent, Utilities, Owner

  // A second import of the same file adds nothing.
  const int64_t entries = count("journal_entries");
  const int64_t lines = count("journal_lines");
  const BooksImportResult second = import(journal);
  EXPECT_EQ(second.posted, 0u);
  EXPECT_EQ(second.alreadyPresent, first.posted);
  EXPECT_EQ(count("journal_entries"), entries);
  EXPECT_EQ(count("journal_lines"), lines);

  const std::string file = (fixture_.file().parent_path() / "export.journal").string();
  {
    // The block closes the stream, which flushes it, before hledger opens the file.
    std::ofstream out(file);
    out << exported();
  }
  const auto [status, checked] = runCommand("hledger -f '" + file + "' check 2>&1");
  EXPECT_EQ(status, 0) << checked;

  // hledger's balances of our export are our balances, account by account.
  std::map<std::string, int64_t> ours = balancesBySegment();
  std::erase_if(ours, [](const auto& entry) { return entry.second == 0; });
  EXPECT_EQ(hledgerBalances(file), ours);
  // Guards against a hollow match: two empty maps would also be equal. The generator draws from
  // eight accounts, and all of them should end with a balance.
  EXPECT_GE(ours.size(), 8u);

  // Our own export imported again matches every account back by its code.
  const BooksImportResult again = import(exported());
  EXPECT_EQ(again.accountsCreated, 0u);
}

TEST_F(BooksTest, BrokenJournalsAreRefusedWithTheirLineAndWriteNothing) {
  const int64_t accounts = count("accounts");
  // Two cases put a valid transaction before the broken one, so they also show that the valid part
  // is not kept. An imbalance is reported at the transaction's first line: 1 - 0.99 leaves 0.0100.
  // A journal purely in EUR can be parsed; it is refused because the business uses USD. 1.001 fits
  // four decimals but not the two of USD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-01-01 ok\n  Assets:Cash  USD 1\n  Income:Sales\n\n"
       "2024-01-02 off\n  Assets:Cash  USD 1\n  Income:Sales  USD -0.99\n",
       "Line 5: Unbalanced transaction: the postings sum to 0.0100"},
      {"2024-01-01 ok\n  Assets:Cash  USD 1\n  Things:Stuff\n", "Line 3: Account Things:Stuff"},
      {"2024-01-01 ok\n  Assets:Cash  USD 1\n  Income:Sales\n\n2023-02-29 bad\n  Assets:Cash  1\n"
       "  Income:Sales\n",
       "Line 5: Invalid date 2023-02-29"},
      {"2024-01-01 ok\n  Assets:Cash  EUR 1\n  Income:Sales\n",
       "Line 2: Commodity EUR is not the business currency USD"},
      {"2024-01-01 ok\n  Assets:Cash  USD 1.001\n  Income:Sales\n",
       "Line 2: Amount has more decimals than USD allows"},
  };
  for (const auto& [text, message] : cases) {
    try {
      import(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JournalFormatError& error) {
      EXPECT_THAT(error.what(), ::testing::StartsWith(message));
    }
  }
  // The ledger may start with accounts of its own, so their number is compared with the count
  // taken before, while journals must be zero.
  EXPECT_EQ(count("accountant_journals"), 0);
  EXPECT_EQ(count("accounts"), accounts);
}

// March is locked and the batch size is two. The first batch, January and 1 February, is
// committed. The second holds 15 February and 15 March, so the lock hit by the fourth transaction
// also takes back the third.
TEST_F(BooksTest, AFailingBatchLeavesNothingOfItselfAndEarlierBatchesStay) {
  transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO accounting_locks (scope, starts_on, ends_on, source_revision) "
        "VALUES ('book', '2024-03-01', '2024-03-31', 'lock')");
  });
  const std::string journal =
      "2024-01-01 one\n  Assets:Cash on hand:cash_on_hand  USD 1\n  Expenses:New one\n\n"
      "2024-02-01 two\n  Assets:Cash on hand:cash_on_hand  USD 2\n  Expenses:New two\n\n"
      "2024-02-15 three\n  Assets:Cash on hand:cash_on_hand  USD 3\n  Expenses:New three\n\n"
      "2024-03-15 four\n  Assets:Cash on hand:cash_on_hand  USD 4\n  Expenses:New four\n";
  try {
    import(journal, 2);
    FAIL() << "posting inside the lock succeeded";
  } catch (const JournalFormatError& error) {
    EXPECT_STREQ(error.what(), "Line 13: Accounting period is closed for 2024-03-15");
  }
  EXPECT_EQ(count("accountant_journals"), 2);
  // Only New one and New two exist. The account created for the third transaction went away with
  // its batch.
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts WHERE code LIKE 'custom:%'"), 2);
}

// A transaction dated on the first day of the range is included. The export writes out the amount
// omitted on import as USD -2.00, drops the comment after the description, and uses the ledger's
// account names instead of the imported ones.
TEST_F(BooksTest, ExportsWithinDates) {
  import(
      "2024-01-01 one\n  Assets:Cash on hand:cash_on_hand  USD 1\n  Income:Sales:sales_revenue\n\n"
      "2024-02-01 two; with a comment\n  Assets:Cash on hand:cash_on_hand  USD 2\n"
      "  Income:Sales:sales_revenue\n");
  const std::string text = exported({"2024-02-01", "2024-02-28"});
  EXPECT_THAT(text,
              ::testing::HasSubstr(
                  "account Assets:Legacy cash balances:cash_on_hand  ; Legacy cash balances\n"));
  EXPECT_THAT(text,
              ::testing::HasSubstr(") two\n    Assets:Legacy cash balances:cash_on_hand  USD 2.00\n"
                                   "    Income:Merchandise sales:sales_revenue  USD -2.00\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(" one\n")));
}

}  // namespace
}  // namespace kestrova::app
