// The plain-text accounting journal format that ledger and hledger read, as far as books import
// and export use it:
//
//   ; a comment                     (also # * % | at the start of a line)
//   decimal-mark .
//   commodity USD 1,000.00
//   account Assets:Cash:cash_on_hand  ; Cash on hand
//   account أصول  ; type:A
//   include more/2024.journal
//
//   2024-05-01 * (INV-7) Sale to a walk-in customer   ; comment
//       Assets:Cash:cash_on_hand      USD 12.50 = USD 112.50
//       Assets:Bank:EUR               EUR 10.00 @@ USD 11.00  ; date:2024-05-03
//       Income:Sales                  -12.50 USD
//       Expenses:Fees                                  ; one posting may omit its amount
//
// Dates may use "-", "/" or "." and must name a real day. An amount has a commodity that names
// a currency: a three-letter code or a symbol that names exactly one currency ("€", "£"); a bare
// amount takes the commodity of the `D` directive, else none. Its number has at most four
// decimals; its decimal mark is the one `decimal-mark` or the commodity's `commodity` format
// declares, else the last of "." and "," when both appear, else the group mark when one repeats;
// a lone mark followed by exactly three digits ("1,000") is refused as ambiguous. A cost (`@`
// unit price, `@@` total) makes the posting balance in the cost's commodity. Balance assertions
// (`=`, `==`, `=*`, `==*`) are checked in date order within the journal. A posting's own date
// (a `date:` tag or a `[date]` in its comment) is kept. Periodic rules (`~`) are skipped and
// counted; `include` reads through the given reader. An account's category is its nearest
// declared `type:` tag (A, L, E, R, X, C, V or the type's name), else the top-level name
// (assets, liabilities or debts, equity, income or revenue, expenses; any case, singular too).
// Pure and thread-safe (plain_text_journal_file.h reads files).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/domain/books/journal_format_error.h"

namespace kestrova::app {

struct JournalCost {
  std::string commodity;  // a currency code, or empty for a bare amount
  int64_t units = 0;      // the total cost, signed like the posting's amount
};

struct JournalPosting {
  int line = 0;
  std::string file;       // empty for the main file, else the included file's name
  std::string account;    // the full account name
  std::string category;   // asset, liability, equity, revenue or expense
  std::string commodity;  // a currency code, or empty for a bare amount
  int64_t units = 0;      // signed storage units (debit > 0); an elided amount filled in
  std::optional<JournalCost> cost;
  std::optional<std::string> date;  // the posting's own date (YYYY-MM-DD) when it has one
};

struct JournalTransaction {
  int line = 0;  // the header's line
  std::string file;
  std::string date;  // YYYY-MM-DD
  std::string code;  // without parentheses; may be empty
  std::string description;
  std::vector<JournalPosting> postings;
};

struct JournalAccountDeclaration {
  int line = 0;
  std::string file;
  std::string name;                     // the comment's text before any tag, may be empty
  std::optional<std::string> category;  // from its type: tag
};

struct PlainTextJournal {
  std::vector<JournalTransaction> transactions;
  std::map<std::string, JournalAccountDeclaration> accounts;  // by full account name
  std::size_t periodicRules = 0;  // "~" rules skipped (they only forecast)
};

// Reads an included file: `target` as the include directive writes it, `from` the name of the
// including file (empty for the main file). Returns the included file's name for messages and
// its text; throws JournalFormatError(0, reason) for a file it refuses or cannot read.
using JournalIncludeReader = std::function<std::pair<std::string, std::string>(
    const std::string& from, const std::string& target)>;

// The category a top-level account name says, or nothing ("Assets" -> asset, "Revenue" ->
// revenue, "expenses" -> expense).
std::optional<std::string> journalAccountCategory(std::string_view accountName);

// Parses the whole text; JournalFormatError at the first fault: a malformed line, a NUL byte or a
// line ending in a lone carriage return, a date that is no business date, an amount that is
// ambiguous or names no currency or has more than four decimals, two postings without amount, an
// unbalanced transaction, a failed balance assertion, an account without a category, or a
// directive that cannot be honoured (alias, apply, automated transactions, an include without a
// reader).
PlainTextJournal parsePlainTextJournal(std::string_view text,
                                       const JournalIncludeReader& includes = {});

// Storage units as the journal writes them: "-12.50" with the given decimals (0 to 4), or with
// four when the value needs them.
std::string journalAmountText(int64_t units, int decimals);

// An account name made safe for the format: ":" becomes "-", ";" ",", runs of white space one
// space.
std::string journalNameSegment(std::string_view name);

}  // namespace kestrova::app
