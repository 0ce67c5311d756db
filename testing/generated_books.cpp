/*
 * Writes a journal that is the same for the same arguments. The account names come first; then
 * each transaction draws a date, a number of postings and their amounts, and its last posting
 * takes the negated sum so that it balances. The draws share one generator, so adding or
 * reordering one changes the text that follows.
 */
#include "testing/generated_books.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

namespace kestrova::testing {
namespace {

// "USD -12.34" for -1234 cents.
std::string usd(long long cents) {
  char text[64];
  // The sign is written apart because -34 / 100 is 0 and would lose it: -34 cents give "USD
  // -0.34".
  std::snprintf(text, sizeof text, "USD %s%lld.%02lld", cents < 0 ? "-" : "",
                (cents < 0 ? -cents : cents) / 100, (cents < 0 ? -cents : cents) % 100);
  return text;
}

}  // namespace

std::string generatedBooksJournal(int transactions, int accounts) {
  const char* const roots[] = {"Assets", "Liabilities", "Equity", "Income", "Expenses"};
  const char* const words[] = {"Till", "Loan", "Capital", "Sales", "Costs"};
  std::vector<std::string> names;
  // Index 7 gives "Equity:Generated Capital 07". Transactions need at least one account, since
  // names are picked modulo the list's size.
  for (int index = 0; index < accounts; ++index) {
    const int category = index % 5;
    char name[96];
    std::snprintf(name, sizeof name, "%s:Generated %s %02d", roots[category], words[category],
                  index);
    names.push_back(name);
  }
  std::mt19937 random(20240611);
  std::ostringstream text;
  for (int index = 0; index < transactions; ++index) {
    const int day = static_cast<int>(random() % 730);
    const int year = 2023 + day / 365;
    const int dayOfYear = day % 365;
    // February has 28 days in both years, so 2024-02-29 does not occur: day 424 is day 59 of 2024,
    // and taking off 31 and 28 leaves 2024-03-01.
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    int rest = dayOfYear;
    while (rest >= kMonthDays[month])
      rest -= kMonthDays[month++];
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month + 1, rest + 1);
    text << date << " Generated " << index << "\n";
    const int postings = 2 + static_cast<int>(random() % 2);
    long long sum = 0;
    for (int posting = 0; posting + 1 < postings; ++posting) {
      // Ranges from -1000.00 to 3999.99. A drawn 0 becomes one cent in both the sum and the text,
      // which keeps the two equal.
      const long long cents = static_cast<long long>(random() % 500000) - 100000;
      sum += cents == 0 ? 1 : cents;
      text << "    " << names[random() % names.size()] << "  " << usd(cents == 0 ? 1 : cents)
           << "\n";
    }
    text << "    " << names[random() % names.size()] << "  " << usd(-sum) << "\n\n";
  }
  return text.str();
}

}  // namespace kestrova::testing
