#include "app/domain/books/plain_text_journal.h"
#include "app/domain/books/plain_text_journal_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

TEST(PlainTextJournalTest, ReadsTransactionsDirectivesAndComments) {
  const PlainTextJournal journal = parsePlainTextJournal(
      "; opening comment\n"
      "account Assets:Cash:cash_on_hand  ; Cash on hand\n"
      "commodity USD 1,000.00\n"
      "\n"
      "2024/5/1 * (INV-7) Sale to a walk-in customer  ; note\n"
      "    Assets:Cash:cash_on_hand      USD 1,012.50\n"
      "    ; a posting comment\n"
      "    Income:Sales                  -12.50 USD\n"
      "    Revenue:Other\n"
      "\n"
      "2024-05-02 Rent\r\n"
      "  Expenses:Rent\tUSD 300\r\n"
      "  Assets:Cash:cash_on_hand  -USD 300 = USD 712.50\r\n");
  ASSERT_EQ(journal.transactions.size(), 2u);
  const JournalTransaction& sale = journal.transactions[0];
  EXPECT_EQ(sale.line, 5);
  EXPECT_EQ(sale.date, "2024-05-01");
  EXPECT_EQ(sale.code, "INV-7");
  EXPECT_EQ(sale.description, "Sale to a walk-in customer");
  ASSERT_EQ(sale.postings.size(), 3u);
  EXPECT_EQ(sale.postings[0].units, 10125000);
  EXPECT_EQ(sale.postings[1].units, -125000);
  EXPECT_EQ(sale.postings[2].units, -10000000);  // the elided amount takes the balance
  EXPECT_EQ(sale.postings[2].line, 9);
  EXPECT_EQ(journal.transactions[1].postings[0].account, "Expenses:Rent");
  EXPECT_EQ(journal.transactions[1].postings[1].units, -3000000);
  EXPECT_EQ(journal.accounts.at("Assets:Cash:cash_on_hand").name, "Cash on hand");
  EXPECT_EQ(journal.transactions[1].postings[1].commodity, "USD");
}

TEST(PlainTextJournalTest, RefusesBrokenJournalsWithTheirLineNumber) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"2024-01-01 x\n  Assets:Cash  USD 1\n  Income:Sales  USD -0.99\n",
       "Line 1: Unbalanced transaction: the postings sum to 0.0100 USD"},
      {"\n2024-01-01 x\n  Assets:Cash  USD 1\n  Stuff:Other  USD -1\n",
       "Line 4: Account Stuff:Other names no category (assets, liabilities, equity, income or "
       "revenue, expenses, or a type: tag on its account directive)"},
      {"2024-02-30 x\n  Assets:Cash  USD 1\n  Income:Sales\n", "Line 1: Invalid date 2024-02-30"},
      {"2024-01-01 x\n  Assets:Cash  USD 1\n  Income:Sales  EUR -1\n",
       "Line 1: Unbalanced transaction: the postings sum to -1.0000 EUR"},
      {"2024-01-01 x\n  Assets:Cash  USD 1 @\n  Income:Sales\n",
       "Line 2: A cost (@) without an amount"},
      {"2024-01-01 x\n  Assets:Cash\n  Income:Sales\n",
       "Line 3: Only one posting of a transaction may omit its amount"},
      {"2024-01-01 x\n  Assets:Cash  1.00001\n  Income:Sales\n",
       "Line 2: Amount 1.00001 has more than four decimals"},
      {"  Assets:Cash  1\n", "Line 1: Indented line outside a transaction"},
      {"include other.journal\n", "Line 1: Unsupported directive: include other.journal"},
      {"2024-01-01 x\n", "Line 1: Transaction without postings"},
      {"2024-01-01 x\n  (Assets:Cash)  1\n",
       "Line 2: Virtual postings are not supported: (Assets:Cash)"},
      {std::string("; ok\n2024-01-01 x\n  Assets:Cash  1\0\n  Income:Sales\n", 51),
       "Line 3: The journal holds a NUL byte: it is no text file"},
      {"2024-01-01 x\r  Assets:Cash  1\r  Income:Sales\r",
       "Line 1: A line ends in a lone carriage return; save the journal with LF or CRLF line ends"},
      {"2024-01-01 x\n  Assets:Cash  USD 5 = USD 5\n  Income:Sales\n\n"
       "2024-01-02 y\n  Assets:Cash  USD 1 = USD 7\n  Income:Sales\n",
       "Line 6: Balance assertion failed: Assets:Cash is 6.0000 USD, not 7.0000 USD"},
      {"2024-01-01 x\n  Assets:Cash  = USD 5\n  Income:Sales\n",
       "Line 2: Balance assignments are not supported: write the posting's amount"},
      {"2024-01-01 x\n  Assets:Cash  1,000\n  Income:Sales\n",
       "Line 2: Amount 1,000 is ambiguous: its mark may group digits or start decimals; declare "
       "decimal-mark or the commodity's format"},
      {"decimal-mark .\n2024-01-01 x\n  Assets:Cash  1,5\n  Income:Sales\n",
       "Line 3: Amount 1,5 has misplaced digit group marks"},
      {"2024-01-01 x\n  Assets:Cash  1,000,00\n  Income:Sales\n",
       "Line 2: Amount 1,000,00 has misplaced digit group marks"},
      {"2024-01-01 x\n  Assets:Cash  1.000.5,00\n  Income:Sales\n",
       "Line 2: Amount 1.000.5,00 has misplaced digit group marks"},
      {"2024-01-01 x\n  Assets::Cash  1\n  Income:Sales\n",
       "Line 2: Account Assets::Cash has an empty name part"},
      {"account Cash  ; type:Z\n",
       "Line 1: Account type Z is none of A, L, E, R, X, C, V (asset, "
       "liability, equity, revenue, expense, cash, conversion)"},
      {"2024-01-01 x\n  Assets:Cash  USD 1.5 @ EUR 0.0001\n  Income:Sales\n",
       "Line 2: The cost has more than four decimals; write the total (@@)"},
      {"2024-01-01 x\n  Assets:Cash  1  ; date:2024-02-30\n  Income:Sales\n",
       "Line 2: Invalid posting date 2024-02-30"},
      {"2024-01-01 x\n  Assets:A  EUR 1\n  Assets:B  USD -1\n  Income:Sales\n",
       "Line 4: A posting may omit its amount only when the others balance in one commodity"},
  };
  for (const Case& test : cases) {
    try {
      parsePlainTextJournal(test.text);
      ADD_FAILURE() << "accepted: " << test.text;
    } catch (const JournalFormatError& error) {
      EXPECT_STREQ(error.what(), test.message) << test.text;
    }
  }
}

TEST(PlainTextJournalTest, CostsPostingDatesAssertionsAndPeriodicRules) {
  const PlainTextJournal journal = parsePlainTextJournal(
      "~ monthly\n"
      "    Expenses:Rent  USD 100\n"
      "    Assets:Bank\n"
      "\n"
      "2024-05-01 Exchange\n"
      "    Assets:Euro  EUR 10.00 @ USD 1.1  ; date:2024-05-03\n"
      "    Assets:Euro  EUR -4.00 @@ USD 4.50\n"
      "    Assets:Bank  ; [2024/5/2]\n"
      "\n"
      "2024-04-30 Earlier, checked first\n"
      "    Assets:Bank  USD 10 == USD 10\n"
      "    Equity:Opening\n"
      "\n"
      "2024-05-04 After both\n"
      "    Assets:Bank  USD 0 = USD 3.50\n"
      "    Assets  USD 0 =* USD 3.50\n"
      "    ; a comment line\n");
  EXPECT_EQ(journal.periodicRules, 1u);
  ASSERT_EQ(journal.transactions.size(), 3u);
  const std::vector<JournalPosting>& exchange = journal.transactions[0].postings;
  ASSERT_EQ(exchange.size(), 3u);
  EXPECT_EQ(exchange[0].commodity, "EUR");
  EXPECT_EQ(exchange[0].units, 100000);
  ASSERT_TRUE(exchange[0].cost.has_value());
  EXPECT_EQ(exchange[0].cost->commodity, "USD");
  EXPECT_EQ(exchange[0].cost->units, 110000);
  EXPECT_EQ(exchange[0].date, "2024-05-03");
  EXPECT_EQ(exchange[1].cost->units, -45000);
  EXPECT_FALSE(exchange[1].date.has_value());
  EXPECT_EQ(exchange[2].commodity, "USD");
  EXPECT_EQ(exchange[2].units, -65000);  // the costs balance it
  EXPECT_EQ(exchange[2].date, "2024-05-02");
  EXPECT_EQ(exchange[2].category, "asset");
}

TEST(PlainTextJournalTest, TypeTagsGiveCategoriesAndNeverNames) {
  const PlainTextJournal journal = parsePlainTextJournal(
      "account Cash  ; type:C\n"
      "account Bank\n"
      "    ; Main account, type:A\n"
      "account Income:Sales  ; Shop sales\n"
      "account Owner  ; type: Equity\n"
      "2024-01-01 x\n  Cash:Till  1\n  Bank  1\n  Income:Sales\n\n"
      "2024-01-02 y\n  Owner:Capital  -1\n  Cash\n");
  EXPECT_EQ(journal.accounts.at("Cash").name, "");
  EXPECT_EQ(journal.accounts.at("Bank").name, "Main account");
  EXPECT_EQ(journal.accounts.at("Income:Sales").name, "Shop sales");
  const auto& first = journal.transactions[0].postings;
  EXPECT_EQ(first[0].category, "asset");  // inherited from Cash
  EXPECT_EQ(first[1].category, "asset");
  EXPECT_EQ(first[2].category, "revenue");
  EXPECT_EQ(journal.transactions[1].postings[0].category, "equity");
}

TEST(PlainTextJournalTest, IncludesStayInsideTheJournalsFolder) {
  kestrova::testing::TempDir root;
  const std::filesystem::path folder = root.path() / "books";
  std::filesystem::create_directories(folder / "2024");
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  };
  const std::string sale = "2024-01-01 x\n  Assets:Cash  1\n  Income:Sales\n";
  write(folder / "2024" / "q1.journal", sale + "include q2.journal\n");
  write(folder / "2024" / "q2.journal", sale);
  write(root.path() / "outside.journal", sale);
  std::filesystem::create_symlink(root.path() / "outside.journal", folder / "link.journal");
  write(folder / "main.journal", "include 2024/q1.journal\n" + sale);
  EXPECT_EQ(readPlainTextJournalFile(folder / "main.journal").transactions.size(), 3u);

  write(folder / "broken.journal", "; fine\ninclude 2024/bad.journal\n");
  write(folder / "2024" / "bad.journal", "2024-01-01 x\n  Assets:Cash\n  Income:Sales\n");
  struct Case {
    std::string include;
    std::string message;
  };
  const Case cases[] = {
      {"../outside.journal", "Line 1: include ../outside.journal: a path with .. is not followed"},
      {"2024/../../outside.journal",
       "Line 1: include 2024/../../outside.journal: a path with .. is not followed"},
      {(root.path() / "outside.journal").string(), "Line 1: include " +
                                                       (root.path() / "outside.journal").string() +
                                                       ": an absolute path is not followed"},
      {"link.journal", "Line 1: include link.journal: it lies outside the journal's folder"},
      {"2024/*.journal",
       "Line 1: include 2024/*.journal: patterns are not followed; name one file"},
      {"missing.journal", "Line 1: include missing.journal: no such file"},
      {"2024", "Line 1: include 2024: it is no file"},
      {"case.journal", "Line 1: include case.journal includes itself"},
  };
  for (const Case& test : cases) {
    write(folder / "case.journal", "include " + test.include + "\n");
    try {
      readPlainTextJournalFile(folder / "case.journal");
      ADD_FAILURE() << "followed " << test.include;
    } catch (const JournalFormatError& error) {
      EXPECT_EQ(error.what(), test.message);
    }
  }
  try {
    readPlainTextJournalFile(folder / "broken.journal");
    ADD_FAILURE() << "accepted a broken included file";
  } catch (const JournalFormatError& error) {
    EXPECT_STREQ(error.what(),
                 "Line 3 of 2024/bad.journal: Only one posting of a transaction may omit its "
                 "amount");
  }
  EXPECT_THROW(readPlainTextJournalFile(folder / "2024"), std::runtime_error);
}

TEST(PlainTextJournalTest, CategoriesAmountsAndNames) {
  // The category comes from the first segment alone, in any letter case and in singular or plural,
  // so Cash:Assets has none.
  EXPECT_EQ(journalAccountCategory("ASSETS:Cash"), "asset");
  EXPECT_EQ(journalAccountCategory("revenue"), "revenue");
  EXPECT_EQ(journalAccountCategory("Income:Sales"), "revenue");
  EXPECT_EQ(journalAccountCategory("Expense:Rent"), "expense");
  EXPECT_EQ(journalAccountCategory("Liability:Loan"), "liability");
  EXPECT_EQ(journalAccountCategory("Equity"), "equity");
  EXPECT_FALSE(journalAccountCategory("Cash:Assets").has_value());
  // The second argument is the least number of decimals, not a limit: -12.5 is padded to -12.50,
  // while 12.5001 keeps all four. With 0 the point disappears as well.
  EXPECT_EQ(journalAmountText(-125000, 2), "-12.50");
  EXPECT_EQ(journalAmountText(125001, 2), "12.5001");
  EXPECT_EQ(journalAmountText(30000, 0), "3");
  EXPECT_EQ(journalAmountText(-9007199254740991, 4), "-900719925474.0991");
  // A colon separates account segments, so one inside a name becomes a hyphen. Runs of spaces and
  // tabs shrink to one space, and the ends are trimmed.
  EXPECT_EQ(journalNameSegment("  Rent:  office\t space "), "Rent- office space");
}

// Damaged journals are refused with a line, never with another failure: bytes of a rich journal
// replaced, dropped or repeated at random (fixed seed).
TEST(PlainTextJournalTest, DamagedJournalsFailOnlyWithALine) {
  const std::string journal =
      "decimal-mark .\n"
      "commodity USD 1,000.00\n"
      "D 1,000.00 USD\n"
      "account Assets:Bank  ; Bank, type:C\n"
      "~ monthly\n  Expenses:Rent  100\n  Assets:Bank\n"
      "2024-01-01 * (7) Opening  ; note\n"
      "  Assets:Bank  USD 1,000.50 = USD 1,000.50\n"
      "  Assets:Euro  EUR 10.00 @@ USD 11.00  ; date:2024-01-03\n"
      "  Assets:Euro  EUR 2 @ USD 1.1\n"
      "  Equity:Opening\n\n"
      "2024/01/02 Fee\n  Expenses:Fees  2\n  Assets:Bank  ; [2024-01-04]\n";
  EXPECT_EQ(parsePlainTextJournal(journal).transactions.size(), 2u);
  const std::string alphabet = "0123456789.,;:=@*~-+$€ \t\n\r\"[]()aZ";
  std::mt19937 random(30);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = journal;
    for (int change = 0; change < 3; ++change) {
      const std::size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0:
          damaged[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          damaged.erase(at, 1 + random() % 4);
          break;
        default:
          damaged.insert(at, damaged.substr(at, 1 + random() % 6));
      }
    }
    try {
      parsePlainTextJournal(damaged);
    } catch (const JournalFormatError& error) {
      ++refused;
      EXPECT_THAT(error.what(), ::testing::StartsWith("Line ")) << damaged;
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << " for\n" << damaged;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kestrova::app
