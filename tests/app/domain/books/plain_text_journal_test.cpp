#include "app/domain/books/plain_text_journal.h"

#include <gtest/gtest.h>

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
    const char* text;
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

TEST(PlainTextJournalTest, CategoriesAmountsAndNames) {
  EXPECT_EQ(journalAccountCategory("ASSETS:Cash"), "asset");
  EXPECT_EQ(journalAccountCategory("revenue"), "revenue");
  EXPECT_EQ(journalAccountCategory("Income:Sales"), "revenue");
  EXPECT_EQ(journalAccountCategory("Expense:Rent"), "expense");
  EXPECT_EQ(journalAccountCategory("Liability:Loan"), "liability");
  EXPECT_EQ(journalAccountCategory("Equity"), "equity");
  EXPECT_FALSE(journalAccountCategory("Cash:Assets").has_value());
  EXPECT_EQ(journalAmountText(-125000, 2), "-12.50");
  EXPECT_EQ(journalAmountText(125001, 2), "12.5001");
  EXPECT_EQ(journalAmountText(30000, 0), "3");
  EXPECT_EQ(journalAmountText(-9007199254740991, 4), "-900719925474.0991");
  EXPECT_EQ(journalNameSegment("  Rent:  office\t space "), "Rent- office space");
}

}  // namespace
}  // namespace kestrova::app
