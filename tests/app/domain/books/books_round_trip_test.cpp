#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "app/domain/books/books_export.h"
#include "app/domain/books/books_import.h"
#include "app/domain/ledger/posting_engine.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;
using ::testing::IsEmpty;
using testing::LedgerTest;

BooksImportResult importInto(DomainFixture& fixture, const std::string& text,
                             std::size_t batchSize = 500) {
  BooksImportOptions options;
  options.batchSize = batchSize;
  return importBooks([&](const auto& work) { fixture.transaction(work); },
                     parsePlainTextJournal(text), fixture.services, options);
}

std::string exportedFrom(DomainFixture& fixture, const BooksExportRange& range = {}) {
  std::ostringstream out;
  fixture.transaction([&](TransactionContext& tx) { exportBooks(tx, range, out); });
  return out.str();
}

// Each ledger's base balance (debits - credits, storage units; zero left out) up to a date, or
// its balance of the lines in one currency, by its place in the chart:
// "<category>:<names of the groups below the root>:<ledger name>".
std::map<std::string, int64_t> chartBalances(DomainFixture& fixture,
                                             const std::string& to = "9999-12-31",
                                             const std::string& currency = "") {
  struct Row {
    std::optional<int64_t> parent;
    std::string category;
    std::string name;
  };
  std::map<int64_t, Row> chart;
  std::map<std::string, int64_t> balances;
  fixture.transaction([&](TransactionContext& tx) {
    for (const Json& row :
         tx.getAllAsync("SELECT id, parent_account_id AS parent, category, names FROM accounts")) {
      const Json names = Json::parse(row.at("names").get<std::string>());
      chart[row.at("id").get<int64_t>()] = {
          row.at("parent").is_null() ? std::nullopt
                                     : std::optional<int64_t>(row.at("parent").get<int64_t>()),
          row.at("category").get<std::string>(),
          names.contains("en") ? names.at("en").get<std::string>()
                               : names.begin()->get<std::string>()};
    }
    for (const Json& row :
         tx.getAllAsync("SELECT line.account_id AS id, sum(CASE WHEN ? = '' THEN CASE "
                        "line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
                        "-line.base_amount_minor END WHEN line.currency = ? THEN CASE "
                        "line.direction WHEN 'debit' THEN line.amount_minor ELSE "
                        "-line.amount_minor END ELSE 0 END) AS balance "
                        "FROM journal_lines AS line JOIN journal_entries AS entry ON entry.id = "
                        "line.journal_entry_id WHERE substr(entry.effective_at, 1, 10) <= ? "
                        "GROUP BY line.account_id",
                        {currency, currency, to})) {
      if (row.at("balance").get<int64_t>() == 0)
        continue;
      const int64_t id = row.at("id").get<int64_t>();
      std::string path = chart.at(id).name;
      for (std::optional<int64_t> parent = chart.at(id).parent; parent && chart.at(*parent).parent;
           parent = chart.at(*parent).parent)
        path = chart.at(*parent).name + ":" + path;
      balances[chart.at(id).category + ":" + path] = row.at("balance").get<int64_t>();
    }
  });
  return balances;
}

class BooksTest : public LedgerTest {
 protected:
  BooksImportResult import(const std::string& text, std::size_t batchSize = 500) {
    return importInto(fixture_, text, batchSize);
  }

  std::string exported(const BooksExportRange& range = {}) { return exportedFrom(fixture_, range); }

  // Base balance (debits - credits) per last segment of the export's path of every account with
  // lines: the code segment of a built-in ledger, the name of a custom one.
  std::map<std::string, int64_t> balancesBySegment() {
    std::map<std::string, int64_t> balances;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT account.code AS code, json_extract(account.names, '$.en') AS name, "
               "sum(CASE line.direction WHEN 'debit' THEN "
               "line.base_amount_minor ELSE -line.base_amount_minor END) AS balance "
               "FROM journal_lines AS line JOIN accounts AS account ON account.id = "
               "line.account_id "
               "GROUP BY account.id")) {
        const std::string code = row.at("code").get<std::string>();
        const std::string segment = code.rfind("custom:", 0) == 0
                                        ? row.at("name").get<std::string>()
                                        : code.substr(code.rfind(':') + 1);
        balances[segment] = row.at("balance").get<int64_t>();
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

// hledger's strict check (declared accounts and commodities) of an export; said and skipped
// where hledger is not installed.
void expectStrictCheckPasses(const std::filesystem::path& folder, const std::string& text) {
  if (!hledgerAvailable()) {
    std::cout << "hledger is not installed: the strict check of the export is not run\n";
    return;
  }
  const std::filesystem::path file = folder / "strict.journal";
  std::ofstream(file) << text;
  const auto [status, checked] = runCommand("hledger -f '" + file.string() + "' check -s 2>&1");
  EXPECT_EQ(status, 0) << checked << text;
}

TEST_F(BooksTest, GeneratedJournalRoundTripsThroughHledger) {
  if (!hledgerAvailable())
    GTEST_SKIP() << "hledger is not installed (scripts/setup installs it): round trip not run";
  const std::string journal = generatedJournal(2000);
  const BooksImportResult first = import(journal);
  EXPECT_EQ(first.transactions, 2000u);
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
    std::ofstream out(file);
    out << exported();
  }
  const auto [status, checked] = runCommand("hledger -f '" + file + "' check -s 2>&1");
  EXPECT_EQ(status, 0) << checked;

  // hledger's balances of our export are our balances, account by account.
  std::map<std::string, int64_t> ours = balancesBySegment();
  std::erase_if(ours, [](const auto& entry) { return entry.second == 0; });
  EXPECT_EQ(hledgerBalances(file), ours);
  EXPECT_GE(ours.size(), 8u);

  // Our own export imported again matches every account back by its code.
  const BooksImportResult again = import(exported());
  EXPECT_EQ(again.accountsCreated, 0u);
}

TEST_F(BooksTest, BrokenJournalsAreRefusedWithTheirLineAndWriteNothing) {
  const int64_t accounts = count("accounts");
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
      {"2024-01-01 ok\n  Assets:Cash  USD 1.0001\n  Income:Sales\n",
       "Line 2: Amount has more decimals than USD allows"},
      {"2024-01-01 ok\n  Assets:Till:ma-till  EUR 10 @@ USD 11\n  Income:Sales\n",
       "Line 2: Account Assets:Till:ma-till is a money account in USD; this amount is in EUR"},
      {"2024-01-01 ok\n  Assets:Cash  EUR 10 @@ GBP 11\n  Income:Sales\n",
       "Line 2: Commodity EUR is not the business currency USD and has no cost in it"},
      {"2024-01-01 ok\n  Assets:Cash  GBP 10 @@ USD 11\n  Income:Sales\n",
       "Line 2: Commodity GBP is no currency this business can post"},
      {"2024-01-01 ok\n  Assets:Cash  EUR 10.0001 @@ USD 11\n  Income:Sales\n",
       "Line 2: Amount has more decimals than EUR allows"},
      {"2024-01-01 ok\n  Assets:" + std::string(501, 'x') + "  USD 1\n  Income:Sales\n",
       "Line 2: An account name part is longer than 500 characters"},
  };
  for (const auto& [text, message] : cases) {
    try {
      import(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JournalFormatError& error) {
      EXPECT_THAT(error.what(), ::testing::StartsWith(message));
    }
  }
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

TEST_F(BooksTest, ExportsWithinDates) {
  import(
      "2024-01-01 one\n  Assets:Cash on hand:cash_on_hand  USD 1\n  Income:Sales:sales_revenue\n\n"
      "2024-02-01 two; with a comment\n  Assets:Cash on hand:cash_on_hand  USD 2\n"
      "  Income:Sales:sales_revenue\n");
  const std::string text = exported({"2024-02-01", "2024-02-28"});
  EXPECT_THAT(text, ::testing::StartsWith("commodity USD 1000.00\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("account Assets:Current assets:Cash on hand:cash_on_hand  "
                                         "; Legacy cash balances\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        ") two\n    Assets:Current assets:Cash on hand:cash_on_hand  USD 2.00\n"
                        "    Income:Sales revenue:sales_revenue  USD -2.00\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(" one\n")));
  expectStrictCheckPasses(fixture_.file().parent_path(), text);
}

// hledger's balance of each account of a journal (its own postings, at cost, storage units),
// or nothing when hledger is not installed.
std::optional<std::map<std::string, int64_t>> hledgerAccountBalances(
    const std::filesystem::path& folder, const std::string& text,
    const std::string& end = "9999-12-31") {
  if (!hledgerAvailable())
    return std::nullopt;
  const std::filesystem::path file = folder / "reference.journal";
  {
    std::ofstream out(file);
    out << text;
  }
  const auto [status, output] =
      runCommand("hledger -f '" + file.string() + "' balance --flat --no-total -B -e " + end +
                 " -O json 2>&1");
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, int64_t> balances;
  if (status != 0)
    return balances;
  const Json report = Json::parse(output);
  for (const Json& row : report.at(0)) {
    for (const Json& amount : row.at(3)) {
      int64_t units = amount.at("aquantity").at("decimalMantissa").get<int64_t>();
      for (int64_t places = amount.at("aquantity").at("decimalPlaces").get<int64_t>(); places < 4;
           ++places)
        units *= 10;
      if (units != 0)
        balances[row.at(0).get<std::string>()] += units;
    }
  }
  return balances;
}

// A journal account as chartBalances names its ledger: the top-level name becomes its category
// (tops maps the ones that are no English category word), and an account with accounts below
// it is the ledger of its own name inside its group.
std::string chartKey(const std::string& account, const std::map<std::string, std::string>& tops,
                     const std::set<std::string>& accounts) {
  const auto colon = account.find(':');
  const std::string top = account.substr(0, colon);
  const std::string category = tops.contains(top) ? tops.at(top) : *journalAccountCategory(top);
  std::string key = category + ":" + (colon == std::string::npos ? top : account.substr(colon + 1));
  const auto below = accounts.lower_bound(account + ":");
  if (below != accounts.end() && below->rfind(account + ":", 0) == 0)
    key += ":" + account.substr(account.rfind(':') + 1);
  return key;
}

// What the reference tool gives for the journal, as chartBalances names it.
void expectReferenceAgrees(const std::filesystem::path& folder, const std::string& text,
                           const std::map<std::string, int64_t>& expected,
                           const std::map<std::string, std::string>& tops = {},
                           const std::string& end = "9999-12-31") {
  const auto reference = hledgerAccountBalances(folder, text, end);
  if (!reference)
    return;  // the expected balances of the table stand on their own
  std::set<std::string> accounts;
  for (const auto& [account, units] : *reference)
    accounts.insert(account);
  std::map<std::string, int64_t> keyed;
  for (const auto& [account, units] : *reference)
    keyed[chartKey(account, tops, accounts)] = units;
  EXPECT_EQ(keyed, expected) << "hledger reads the journal otherwise:\n" << text;
}

struct BalanceCase {
  std::string name;
  std::string journal;
  std::map<std::string, int64_t> balances;  // chartBalances after the import
  std::string error;                        // instead: the refusal's start
};

TEST_F(BooksTest, AmountsAreReadAsTheirMarksAndSymbolsSayOrRefused) {
  const std::string sale = "2024-03-01 Sale\n  assets:till  ";
  const BalanceCase cases[] = {
      {"decimal comma",
       sale + "12,50 USD\n  income:sales\n",
       {{"asset:till", 125000}, {"revenue:sales", -125000}},
       ""},
      {"decimal-mark comma",
       "decimal-mark ,\n" + sale + "1.000 USD\n  income:sales\n",
       {{"asset:till", 10000000}, {"revenue:sales", -10000000}},
       ""},
      {"commodity format",
       "commodity USD 1.000,00\n" + sale + "USD 1.234,56\n  income:sales\n",
       {{"asset:till", 12345600}, {"revenue:sales", -12345600}},
       ""},
      {"commodity format line",
       "commodity USD\n  format 1.000,00 USD\n" + sale + "USD 2.000\n  income:sales\n",
       {{"asset:till", 20000000}, {"revenue:sales", -20000000}},
       ""},
      {"default commodity",
       "D 1,000.00 USD\n" + sale + "1,234.5\n  income:sales\n",
       {{"asset:till", 12345000}, {"revenue:sales", -12345000}},
       ""},
      {"repeated group mark",
       sale + "USD 1,234,567\n  income:sales\n",
       {{"asset:till", 12345670000}, {"revenue:sales", -12345670000}},
       ""},
      {"both marks",
       sale + "1.234,5 USD\n  income:sales\n",
       {{"asset:till", 12345000}, {"revenue:sales", -12345000}},
       ""},
      {"ambiguous", sale + "1,000 USD\n  income:sales\n", {}, "Line 2: Amount 1,000 is ambiguous"},
      {"against the declared mark",
       "decimal-mark .\n" + sale + "USD 1.000,00\n  income:sales\n",
       {},
       "Line 3: Amount 1.000,00 does not fit the decimal mark ."},
      {"euro symbol",
       sale + "€50.00\n  income:sales\n",
       {},
       "Line 2: Commodity EUR is not the business currency USD"},
      {"pound symbol",
       sale + "£600\n  income:sales\n",
       {},
       "Line 2: Commodity GBP is not the business currency USD"},
      {"dollar symbol",
       sale + "$5\n  income:sales\n",
       {},
       "Line 2: The symbol $ names more than one currency"},
      {"default commodity elsewhere",
       "D 1,000.00 EUR\n" + sale + "5.00\n  income:sales\n",
       {},
       "Line 3: Commodity EUR is not the business currency USD"},
      {"another currency",
       sale + "50.00 EUR\n  income:sales\n",
       {},
       "Line 2: Commodity EUR is not the business currency USD"},
      {"no currency",
       sale + "3 AAPL\n  income:sales\n",
       {},
       "Line 2: Commodity AAPL names no currency"},
  };
  for (const BalanceCase& test : cases) {
    SCOPED_TRACE(test.name);
    DomainFixture fixture;
    fixture.transaction(
        [](TransactionContext& tx) { provisionWorkspaceChart(tx, defaultChartTemplate()); });
    if (test.error.empty()) {
      importInto(fixture, test.journal);
      EXPECT_EQ(chartBalances(fixture), test.balances);
      expectReferenceAgrees(fixture.file().parent_path(), test.journal, test.balances);
    } else {
      try {
        importInto(fixture, test.journal);
        ADD_FAILURE() << "accepted";
      } catch (const JournalFormatError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith(test.error));
      }
      EXPECT_THAT(chartBalances(fixture), IsEmpty());
    }
  }
}

TEST_F(BooksTest, SymbolsOfTheBusinessCurrencyAreRead) {
  transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET currency = 'EUR' WHERE id = 1");
  });
  const std::string journal =
      "2024-03-01 Sale\n  assets:till  €50.00\n  income:sales\n\n"
      "2024-03-02 Sale\n  assets:till  12,50 EUR\n  income:sales  -12.50 €\n";
  import(journal);
  const std::map<std::string, int64_t> expected = {{"asset:till", 625000},
                                                   {"revenue:sales", -625000}};
  EXPECT_EQ(chartBalances(fixture_), expected);
  expectReferenceAgrees(fixture_.file().parent_path(), journal, expected);
}

TEST_F(BooksTest, ASecondImportOfAnEditedFileAddsOnlyWhatIsNew) {
  const std::string rent = "2024-02-01 Rent\n  expenses:rent  USD 100\n  assets:bank\n\n";
  const std::string fee = "2024-01-15 Fee\n  expenses:fees  USD 5\n  assets:bank\n\n";
  const std::string sale = "2024-01-20 Sale\n  assets:bank  USD 40\n  income:sales\n\n";
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::size_t posted;  // by the second import
    std::map<std::string, int64_t> balances;
  };
  const Case cases[] = {
      {"inserted near the top",
       rent + sale,
       fee + rent + sale,
       1,
       {{"asset:bank", -650000},
        {"expense:fees", 50000},
        {"expense:General and administrative expenses:Rent", 1000000},
        {"revenue:sales", -400000}}},
      {"reordered",
       fee + rent + sale,
       sale + fee + rent,
       0,
       {{"asset:bank", -650000},
        {"expense:fees", 50000},
        {"expense:General and administrative expenses:Rent", 1000000},
        {"revenue:sales", -400000}}},
      {"one more identical",
       rent + rent,
       rent + sale + rent + rent,
       2,
       {{"asset:bank", -2600000},
        {"expense:General and administrative expenses:Rent", 3000000},
        {"revenue:sales", -400000}}},
      {"an identical one removed",
       rent + rent,
       rent,
       0,
       {{"asset:bank", -2000000}, {"expense:General and administrative expenses:Rent", 2000000}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    DomainFixture fixture;
    fixture.transaction(
        [](TransactionContext& tx) { provisionWorkspaceChart(tx, defaultChartTemplate()); });
    importInto(fixture, test.first);
    const BooksImportResult second = importInto(fixture, test.second);
    EXPECT_EQ(second.posted, test.posted);
    EXPECT_EQ(chartBalances(fixture), test.balances);
  }
  // What hledger gives for the edited file of the first case.
  expectReferenceAgrees(fixture_.file().parent_path(), fee + rent + sale,
                        {{"asset:bank", -650000},
                         {"expense:fees", 50000},
                         {"expense:rent", 1000000},
                         {"revenue:sales", -400000}});
}

TEST_F(BooksTest, AccountsAreMatchedOnlyWithinTheirCategory) {
  // The chart has an expense ledger "Rent" (code rent) and an asset "Software and licences"
  // (code software).
  const std::string journal =
      "2024-01-05 Rent received\n  assets:bank  USD 300\n  income:rent\n\n"
      "2024-01-06 Licence\n  expenses:software  USD 50\n  assets:bank\n\n"
      "2024-01-07 Rent paid\n  expenses:rent  USD 70\n  assets:bank\n\n"
      "2024-01-08 Laptop\n  assets:software  USD 20\n  assets:bank\n";
  import(journal);
  const std::map<std::string, int64_t> expected = {
      {"asset:bank", 1600000},
      {"asset:Non-current assets:Intangible assets:Software and licences", 200000},
      {"expense:General and administrative expenses:Rent", 700000},
      {"expense:software", 500000},
      {"revenue:rent", -3000000}};
  EXPECT_EQ(chartBalances(fixture_), expected);
}

TEST_F(BooksTest, TheJournalsStructureAndNumbersAreKept) {
  const std::string journal =
      "account assets:bank:checking  ; type:A\n"
      "account assets:savings:checking  ; type:A\n"
      "account expenses:office:6100  ; Stationery, type:X\n"
      "\n"
      "2024-01-02 Deposit\n  assets:bank:checking  USD 500\n  equity:opening\n\n"
      "2024-01-03 Transfer\n  assets:savings:checking  USD 200\n  assets:bank:checking\n\n"
      "2024-01-04 Paper\n  expenses:office:6100  USD 12\n  assets:bank\n\n"
      "2024-01-05 Ink\n  expenses:office:6200  USD 8\n  assets:bank\n";
  const BooksImportResult first = import(journal);
  const std::map<std::string, int64_t> expected = {
      {"asset:bank:bank", -200000},        {"asset:bank:checking", 3000000},
      {"asset:savings:checking", 2000000}, {"equity:opening", -5000000},
      {"expense:office:6200", 80000},      {"expense:office:Stationery", 120000}};
  EXPECT_EQ(chartBalances(fixture_), expected);
  expectReferenceAgrees(fixture_.file().parent_path(), journal, [&] {
    std::map<std::string, int64_t> named = expected;
    named["expense:office:6100"] = named.extract("expense:office:Stationery").mapped();
    return named;
  }());
  // Groups bank, savings and office; ledgers checking twice, bank, opening, 6100 and 6200.
  EXPECT_EQ(first.accountsCreated, 9u);
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts WHERE account_number IN ('6100', '6200') AND "
                   "is_group = 0"),
            2);

  // The export keeps paths and numbers; it comes back onto the same ledgers.
  const std::string text = exported();
  EXPECT_THAT(text, ::testing::HasSubstr("account Assets:bank:checking\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("account Assets:savings:checking\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("account Expenses:office:6100  ; Stationery\n"));
  expectStrictCheckPasses(fixture_.file().parent_path(), text);
  EXPECT_EQ(import(journal).posted, 0u);
  const BooksImportResult again = import(text);
  EXPECT_EQ(again.accountsCreated, 0u);
  std::map<std::string, int64_t> doubled = expected;
  for (auto& [account, units] : doubled)
    units *= 2;
  EXPECT_EQ(chartBalances(fixture_), doubled);
}

TEST_F(BooksTest, AChartOfOtherNamesImportsByItsTypeTags) {
  const std::string journal =
      "account أصول  ; type:A\n"
      "account أصول:الصندوق\n"
      "account خصوم  ; type: L\n"
      "account حقوق الملكية  ; type:E\n"
      "account إيرادات  ; type:R\n"
      "account مصروفات  ; type:X\n"
      "account أصول:البنك  ; type:C\n"
      "\n"
      "2024-01-01 رأس المال\n  أصول:الصندوق  USD 1000\n  حقوق الملكية:رأس المال\n\n"
      "2024-01-02 مبيعات\n  أصول:البنك  USD 250\n  إيرادات:المبيعات\n\n"
      "2024-01-03 إيجار\n  مصروفات:الإيجار  USD 100\n  خصوم:دائنون\n";
  import(journal);
  const std::map<std::string, int64_t> expected = {
      {"asset:الصندوق", 10000000},    {"asset:البنك", 2500000},     {"equity:رأس المال", -10000000},
      {"revenue:المبيعات", -2500000}, {"expense:الإيجار", 1000000}, {"liability:دائنون", -1000000}};
  EXPECT_EQ(chartBalances(fixture_), expected);
  expectReferenceAgrees(fixture_.file().parent_path(), journal, expected,
                        {{"أصول", "asset"},
                         {"خصوم", "liability"},
                         {"حقوق الملكية", "equity"},
                         {"إيرادات", "revenue"},
                         {"مصروفات", "expense"}});
  // Without its tags the same chart is refused, naming the first posting.
  try {
    import(journal.substr(journal.find("\n\n") + 2));
    ADD_FAILURE() << "accepted without type tags";
  } catch (const JournalFormatError& error) {
    EXPECT_THAT(error.what(),
                ::testing::StartsWith("Line 2: Account أصول:الصندوق names no category"));
  }
}

TEST_F(BooksTest, ABusinessWithForeignMoneyComesBackIntoANewWorkspace) {
  transaction([&](TransactionContext& tx) {
    // A sale invoiced in EUR, part of it paid into the bank in EUR at another rate.
    PostingLine receivable = line("accounts_receivable", "debit", 3120000, "EUR");
    receivable.baseCurrency = "USD";
    receivable.exactUnits->base = 3432000;
    replacePosting(tx, source(newJournalSource(tx), "2024-03-01"),
                   {receivable, line("sales_revenue", "credit", 3432000)});
    PostingLine bank = line("bank_account", "debit", 1000000, "EUR");
    bank.baseCurrency = "USD";
    bank.exactUnits->base = 1080000;
    PostingLine paid = line("accounts_receivable", "credit", 1000000, "EUR");
    paid.baseCurrency = "USD";
    paid.exactUnits->base = 1100000;
    replacePosting(tx, source(newJournalSource(tx), "2024-03-05"),
                   {bank, line("other_expense", "debit", 20000), paid});
  });
  const std::string text = exported();
  EXPECT_THAT(text, ::testing::HasSubstr("commodity EUR 1000.00\ncommodity USD 1000.00\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("EUR 312.00 @@ USD 343.20\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("EUR -100.00 @@ USD 110.00\n"));
  expectStrictCheckPasses(fixture_.file().parent_path(), text);

  DomainFixture other;
  other.transaction(
      [](TransactionContext& tx) { provisionWorkspaceChart(tx, defaultChartTemplate()); });
  const BooksImportResult imported = importInto(other, text);
  EXPECT_EQ(imported.posted, 2u);
  EXPECT_EQ(imported.accountsCreated, 0u);
  EXPECT_EQ(chartBalances(other), chartBalances(fixture_));
  EXPECT_EQ(chartBalances(other, "9999-12-31", "EUR"),
            chartBalances(fixture_, "9999-12-31", "EUR"));
  EXPECT_EQ(chartBalances(other, "9999-12-31", "EUR").size(), 2u);
  other.transaction([](TransactionContext& tx) {
    EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), IsEmpty());
  });
}

TEST_F(BooksTest, APostingWithItsOwnDateIsBookedOnIt) {
  const std::string journal =
      "2024-01-01 Opening\n  assets:checking  USD 500\n  equity:opening\n\n"
      "2024-01-30 Transfer\n  assets:checking  USD -100\n"
      "  assets:savings  USD 100  ; date:2024-02-02\n";
  const BooksImportResult result = import(journal);
  EXPECT_EQ(result.posted, 2u);
  EXPECT_EQ(count("accountant_journals"), 3);  // the opening, the transfer on each of its dates
  const std::map<std::string, int64_t> onJanuary31 = {
      {"asset:checking", 4000000}, {"asset:In transit", 1000000}, {"equity:opening", -5000000}};
  const std::map<std::string, int64_t> atTheEnd = {
      {"asset:checking", 4000000}, {"asset:savings", 1000000}, {"equity:opening", -5000000}};
  EXPECT_EQ(chartBalances(fixture_, "2024-01-31"), onJanuary31);
  EXPECT_EQ(chartBalances(fixture_), atTheEnd);
  // hledger has no ledger in transit; the others agree on each day.
  expectReferenceAgrees(fixture_.file().parent_path(), journal,
                        {{"asset:checking", 4000000}, {"equity:opening", -5000000}}, {},
                        "2024-02-01");
  expectReferenceAgrees(fixture_.file().parent_path(), journal, atTheEnd);
  EXPECT_EQ(import(journal).posted, 0u);
}

TEST_F(BooksTest, AFailedBalanceAssertionWritesNothing) {
  const std::string opening =
      "2024-01-01 Opening\n  assets:checking  USD 500\n  equity:opening\n\n";
  try {
    import(opening +
           "2024-01-30 Fee\n  expenses:fees  USD 5\n  assets:checking  USD -5 = USD 490\n");
    ADD_FAILURE() << "a failed assertion was accepted";
  } catch (const JournalFormatError& error) {
    EXPECT_STREQ(error.what(),
                 "Line 7: Balance assertion failed: assets:checking is 495.0000 USD, not "
                 "490.0000 USD");
  }
  EXPECT_EQ(count("accountant_journals"), 0);
  EXPECT_EQ(import(opening +
                   "2024-01-30 Fee\n  expenses:fees  USD 5\n  assets:checking  USD -5 = USD 495\n")
                .posted,
            2u);
}

}  // namespace
}  // namespace kestrova::app
