// The plain-text accounting journal format that ledger and hledger read, as far as books import
// and export use it:
//
//   ; a comment                     (also # * % | at the start of a line)
//   account Assets:Cash:cash_on_hand  ; Cash on hand
//   2024-05-01 * (INV-7) Sale to a walk-in customer   ; comment
//       Assets:Cash:cash_on_hand      USD 12.50
//       Income:Sales                  -12.50 USD
//       Expenses:Fees                                  ; one posting may omit its amount
//
// Dates may use "-", "/" or "." and must name a real day; amounts carry one commodity (before or
// after the number, "$12.50" too) and at most four decimals; one posting per transaction may omit
// its amount (it takes the balance). The top-level account name gives the category (assets,
// liabilities, equity, income or revenue, expenses; any case, singular too). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/app_error.h"

namespace kestrova::app {

// A refusal naming the file's line: "Line <n>: <what>".
class JournalFormatError : public AppError {
 public:
  JournalFormatError(int line, const std::string& what);
  int line() const { return line_; }

 private:
  int line_;
};

struct JournalPosting {
  int line = 0;
  std::string account;  // the full account name
  int64_t units = 0;    // signed storage units (debit > 0); elided amounts filled in
};

struct JournalTransaction {
  int line = 0;      // the header's line
  int ordinal = 0;   // 0-based position among the file's transactions
  std::string date;  // YYYY-MM-DD
  std::string code;  // without parentheses; may be empty
  std::string description;
  std::vector<JournalPosting> postings;
};

struct JournalAccountDeclaration {
  int line = 0;
  std::string name;  // the "; name" comment, may be empty
};

struct PlainTextJournal {
  std::vector<JournalTransaction> transactions;
  std::map<std::string, JournalAccountDeclaration> accounts;  // by full account name
  std::string commodity;  // the one commodity of the amounts; empty when there is none
  int commodityLine = 0;  // where it first appears
};

// The category a top-level account name says, or nothing ("Assets" -> asset, "Revenue" ->
// revenue, "expenses" -> expense).
std::optional<std::string> journalAccountCategory(std::string_view accountName);

// Parses the whole text; JournalFormatError at the first fault: a malformed line, a date that is
// no business date, a second commodity, an amount with more than four decimals, two postings
// without amount, an unbalanced transaction, an account whose top-level name is no category, or a
// directive that cannot be honoured (include, alias, automated and periodic transactions).
PlainTextJournal parsePlainTextJournal(std::string_view text);

// Storage units as the journal writes them: "-12.50" with the given decimals (0 to 4), or with
// four when the value needs them.
std::string journalAmountText(int64_t units, int decimals);

// An account name made safe for the format: ":" becomes "-", runs of white space one space.
std::string journalNameSegment(std::string_view name);

}  // namespace kestrova::app
