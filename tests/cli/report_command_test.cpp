// kestrova report, run as a separate process on books imported with kestrova books import, and
// checked against hledger on the same journal file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "testing/generated_books.h"
#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::runKestrova;
using testing::shellQuoted;

// "-12.3400" or "USD -12.34" -> storage units (ten-thousandths).
int64_t units(std::string text) {
  // Drops a currency in front of the amount, so "USD -12.34" goes on as "-12.34".
  if (const auto space = text.rfind(' '); space != std::string::npos)
    text = text.substr(space + 1);
  const bool negative = !text.empty() && text.front() == '-';
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits += c;
  }
  // Scales by the number of decimals: "-12.34" gives the digits 1234 with two decimals, is
  // multiplied by 100 and becomes -123400, while "300" becomes 3000000. More than four decimals
  // would not be scaled down, so the input must not have them.
  const auto point = text.find('.');
  const std::size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
  int64_t value = digits.empty() ? 0 : std::stoll(digits);
  for (std::size_t digit = decimals; digit < 4; ++digit)
    value *= 10;
  return negative ? -value : value;
}

// The leaf of "Assets:Generated Till 00" or of the label "12 · Generated Till 00".
std::string leaf(const std::string& name) {
  // Cuts after the last separator and calls itself on the rest until neither separator is left, so
  // both spellings of an account end in the same key.
  for (const char* separator : {":", " · "}) {
    if (const auto at = name.rfind(separator); at != std::string::npos)
      return leaf(name.substr(at + std::string(separator).size()));
  }
  return name;
}

class ReportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::ProcessResult activated = runKestrova("workspace activate", "", root);
    ASSERT_EQ(activated.status, 0) << activated.err;
  }

  std::string writeJournal(const std::string& text) {
    const std::string file = (root.path() / "books.journal").string();
    std::ofstream(file) << text;
    return file;
  }

  void import(const std::string& file) {
    const testing::ProcessResult imported =
        runKestrova("books import " + shellQuoted(file), "", root);
    // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
    // function that returns void.
    ASSERT_EQ(imported.status, 0) << imported.err;
  }

  Json reportJson(const std::string& arguments) {
    const testing::ProcessResult result =
        runKestrova("report " + arguments + " --format json", "", root);
    EXPECT_EQ(result.status, 0) << result.err;
    // After a failed run the empty object makes the callers' at() throw, so the test stops instead
    // of comparing nothing.
    return result.status == 0 ? Json::parse(result.out) : Json::object();
  }

  // hledger's balances (leaf name -> storage units; full names kept in roots) of the query.
  std::map<std::string, int64_t> hledger(const std::string& file, const std::string& options) {
    const testing::CommandResult result = testing::runShellCommand(
        "hledger -f " + shellQuoted(file) + " balance --flat --no-total -O csv " + options);
    EXPECT_EQ(result.status, 0) << result.out;
    std::map<std::string, int64_t> balances;
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      // A line looks like "Assets:Till","USD 950.50". The search finds the quote that closes the
      // account, and the cuts below remove the remaining quotes.
      const auto split = line.find("\",\"");
      if (split == std::string::npos)
        continue;
      const std::string account = line.substr(1, split - 1);
      std::string amount = line.substr(split + 3);
      amount = amount.substr(0, amount.find('"'));
      // Zero balances are dropped here and in ledgers(), so an account that only one side lists
      // with zero does not make the maps differ. Both maps are keyed by the leaf, so two accounts
      // with the same leaf would overwrite each other.
      if (const int64_t value = units(amount); value != 0) {
        balances[leaf(account)] = value;
        roots[leaf(account)] = account.substr(0, account.find(':'));
      }
    }
    return balances;
  }

  // Ledger rows of a report: leaf name -> the value of the column (or debit − credit).
  static std::map<std::string, int64_t> ledgers(const Json& report, const std::string& column) {
    std::map<std::string, int64_t> values;
    for (const Json& row : report.at("rows")) {
      // Group rows are skipped because hledger's flat list is compared with single accounts.
      // "debit-credit" is no column of the report but asks for the signed difference, which
      // matches hledger's sign.
      const Json& data = row.at("values");
      if (!data.contains("isGroup") || data.at("isGroup") != 0)
        continue;
      const int64_t value = column == "debit-credit"
                                ? units(data.at("debit").get<std::string>()) -
                                      units(data.at("credit").get<std::string>())
                                : units(data.at(column).get<std::string>());
      if (value != 0)
        values[leaf(data.at("label").get<std::string>())] = value;
    }
    return values;
  }

  testing::TempDir root;
  std::map<std::string, std::string> roots;  // leaf -> hledger's top-level account
};

TEST_F(ReportCommandTest, FinancialReportsEqualHledgerAccountByAccount) {
  // Without hledger there is nothing to compare with, so the test is skipped rather than failed.
  if (testing::runShellCommand("command -v hledger > /dev/null 2>&1").status != 0)
    GTEST_SKIP() << "hledger is not installed (scripts/setup installs it): comparison not run";
  const std::string file = writeJournal(testing::generatedBooksJournal(3000, 40));
  import(file);

  // Trial balance as of a date inside the books.
  const Json trial = reportJson("trial-balance --as-of 2024-06-30");
  // hledger leaves out the end date itself, so -e 2024-07-01 covers the books up to and including
  // 2024-06-30, the report's as-of date.
  const std::map<std::string, int64_t> expectedTrial = hledger(file, "-e 2024-07-01");
  EXPECT_EQ(ledgers(trial, "debit-credit"), expectedTrial);
  // Guards against a comparison that passes because both sides are nearly empty.
  EXPECT_GE(expectedTrial.size(), 30u);
  EXPECT_EQ(trial.at("summary").at("difference"), "0.0000");

  // Profit and loss over a range: income reads positive.
  const Json profit = reportJson("profit-and-loss --from 2023-04-01 --to 2024-06-30");
  std::map<std::string, int64_t> expectedProfit =
      hledger(file, "-b 2023-04-01 -e 2024-07-01 '^(Income|Expenses):'");
  int64_t net = 0;
  // hledger shows income as negative. The net is taken from the raw values before the sign is
  // turned: income of -500 and expenses of 300 give 500 - 300 = 200. The roots were filled by the
  // hledger() call just above.
  for (auto& [name, value] : expectedProfit) {
    net -= value;
    if (roots[name] == "Income")
      value = -value;
  }
  EXPECT_EQ(ledgers(profit, "amount"), expectedProfit);
  EXPECT_EQ(units(profit.at("summary").at("netProfit").get<std::string>()), net);

  // Balance sheet: liabilities and equity read positive; the earnings close the difference.
  const Json sheet = reportJson("balance-sheet --as-of 2024-06-30");
  std::map<std::string, int64_t> expectedSheet =
      hledger(file, "-e 2024-07-01 '^(Assets|Liabilities|Equity):'");
  int64_t assets = 0;
  for (auto& [name, value] : expectedSheet) {
    if (roots[name] == "Assets")
      assets += value;
    else
      value = -value;
  }
  // These earnings run from the start of the books, not from the start of the profit range above,
  // because a balance sheet shows what has built up until its date.
  int64_t earnings = 0;
  for (const auto& [name, value] : hledger(file, "-e 2024-07-01 '^(Income|Expenses):'"))
    earnings -= value;
  EXPECT_EQ(ledgers(sheet, "amount"), expectedSheet);
  EXPECT_EQ(units(sheet.at("summary").at("total-assets").get<std::string>()), assets);
  EXPECT_EQ(units(sheet.at("summary").at("unclosed-earnings").get<std::string>()), earnings);
  EXPECT_EQ(sheet.at("summary").at("difference"), "0.0000");
}

TEST_F(ReportCommandTest, WritesTextCsvAndJsonAndRefusesBadInput) {
  import(
      writeJournal("2024-01-05 Opening\n    Assets:Till  USD 1250.50\n    Equity:Owner\n\n"
                   "2024-02-01 Rent\n    Expenses:إيجار المحل  USD 300\n    Assets:Till\n"));
  const testing::ProcessResult text =
      runKestrova("report trial-balance --as-of 2024-12-31", "", root);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Trial Balance (USD)"));
  // The till holds 1250.50 - 300 = 950.50. Text uses the currency's decimals, while CSV and JSON
  // below keep all four.
  EXPECT_THAT(text.out, HasSubstr("950.50"));  // the currency's two decimals
  EXPECT_THAT(text.out, Not(HasSubstr("950.5000")));
  // Arabic names sit in a right-to-left isolate.
  EXPECT_THAT(text.out, HasSubstr("\u2067إيجار المحل\u2069"));

  const testing::ProcessResult csv =
      runKestrova("report trial-balance --as-of 2024-12-31 --format csv", "", root);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out, HasSubstr("label,debit,credit\r\n"));
  EXPECT_THAT(csv.out, HasSubstr(",950.5000,0.0000\r\n"));

  const Json json = reportJson("balance-sheet --as-of 2024-12-31");
  EXPECT_EQ(json.at("summary").at("total-assets"), "950.5000");
  // The only result so far is the rent, a loss of 300. Equity of 1250.50 less that loss equals the
  // assets of 950.50, so the difference is zero.
  EXPECT_EQ(json.at("summary").at("unclosed-earnings"), "-300.0000");
  EXPECT_EQ(json.at("summary").at("difference"), "0.0000");

  const testing::ProcessResult badRange =
      runKestrova("report profit-and-loss --from 2024-03-01 --to 2024-02-01", "", root);
  EXPECT_EQ(badRange.status, 1);
  EXPECT_THAT(badRange.err, HasSubstr("Enter a valid date range."));
  EXPECT_EQ(runKestrova("report no-such-report", "", root).status, 1);
  // An unknown format exits with 2, while a bad date range or an unknown report name exits with 1.
  EXPECT_EQ(runKestrova("report trial-balance --format xml", "", root).status, 2);
}

}  // namespace
}  // namespace kestrova
