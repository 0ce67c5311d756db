/*
 * Parses a journal line by line and supplies the amount and name formatting that the export
 * shares. Amounts are held as whole ten-thousandths, so no rounding occurs. An open transaction
 * collects its indented postings until a blank line, an unindented line or the end of the text
 * closes it; only then is its balance checked or its omitted amount worked out. The whole journal
 * may use one commodity, set by the first amount met. The first error ends the parse with an
 * exception naming its line.
 */
#include "app/domain/books/plain_text_journal.h"

#include <cctype>

#include "app/domain/calendar/business_date.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

// Bounds single amounts as well as the running total of a transaction. At four decimals it equals
// 900,719,925,474.0991.
constexpr int64_t kMaxSafeUnits = 9007199254740991;

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  return trimAscii(text);
}

// Cuts at the first semicolon wherever it stands, so descriptions and account names cannot contain
// one.
std::string_view beforeComment(std::string_view text) {
  const auto semicolon = text.find(';');
  return trim(semicolon == std::string_view::npos ? text : text.substr(0, semicolon));
}

std::string lower(std::string_view text) {
  std::string result(text);
  // std::tolower() is undefined for negative values other than EOF, which a plain char can hold
  // for non-ASCII bytes; hence the cast.
  for (char& c : result)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Matches whole words: "account Assets:Cash" begins with "account", "accounts" does not.
bool startsWithWord(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word &&
         (line.size() == word.size() || isSpace(line[word.size()]));
}

// "2024/5/1" -> "2024-05-01"; nothing when the text is not year, month and day.
std::optional<std::string> normalizedDate(std::string_view text) {
  std::string parts[3];
  int part = 0;
  for (char c : text) {
    if (c == '-' || c == '/' || c == '.') {
      // Stops at a third separator, before the index could run past the three parts.
      if (++part > 2)
        return std::nullopt;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      parts[part] += c;
    } else {
      return std::nullopt;
    }
  }
  // Checks the digit counts alone; startTransaction() hands the result to parseBusinessDate(). The
  // year must come first with four digits, so "1/5/2024" is refused.
  if (part != 2 || parts[0].size() != 4 || parts[1].empty() || parts[1].size() > 2 ||
      parts[2].empty() || parts[2].size() > 2)
    return std::nullopt;
  for (int index = 1; index < 3; ++index) {
    if (parts[index].size() == 1)
      parts[index] = "0" + parts[index];
  }
  return parts[0] + "-" + parts[1] + "-" + parts[2];
}

struct Amount {
  std::string commodity;
  int64_t units = 0;
};

// Turns "1,234.5" into 12345000 units. Commas are dropped wherever they stand and never act as a
// decimal point, so "1,5" reads as 15.
int64_t numberUnits(int line, std::string number) {
  std::string digits;
  for (char c : number) {
    if (c != ',')
      digits += c;
  }
  const auto point = digits.find('.');
  const std::string whole = digits.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  const auto allDigits = [](const std::string& text) {
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return false;
    }
    return true;
  };
  // Digits on one side of the point are enough, so ".5" and "5." pass and "." alone does not. A
  // second point ends up in the fraction and fails the digit test.
  if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction))
    throw JournalFormatError(line, "Malformed amount " + number);
  if (fraction.size() > 4)
    throw JournalFormatError(line, "Amount " + number + " has more than four decimals");
  // Leading zeros must not count towards the length limit. For "000" the search finds nothing, and
  // std::min() turns that into an empty string.
  const std::string trimmedWhole =
      whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  // Twelve digits times 10000 fits easily in 64 bits, so std::stoll() and the multiplication
  // cannot overflow before the exact limit is tested.
  if (trimmedWhole.size() > 12)
    throw JournalFormatError(line, "Amount " + number + " is too large");
  int64_t units = trimmedWhole.empty() ? 0 : std::stoll(trimmedWhole) * 10000;
  // Padding to four digits makes the fraction a count of ten-thousandths: "5" becomes "5000", not
  // 5.
  std::string padded = fraction + std::string(4 - fraction.size(), '0');
  units += std::stoll(padded);
  if (units > kMaxSafeUnits)
    throw JournalFormatError(line, "Amount " + number + " is too large");
  return units;
}

// Like the two functions after it, this removes what it read from the caller's text along with the
// spaces behind it. It may return an empty or misshapen number; parseAmount() and numberUnits()
// refuse those.
std::string_view takeNumber(std::string_view& text) {
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               text[end] == '.' || text[end] == ','))
    ++end;
  const std::string_view number = text.substr(0, end);
  text = trim(text.substr(end));
  return number;
}

// A quoted commodity keeps its quotes and may contain spaces and digits; without a closing quote
// it takes the rest of the text. An unquoted one stops at a digit or sign, which splits "$100" and
// "EUR-5" correctly.
std::string_view takeCommodity(std::string_view& text) {
  std::size_t end = 0;
  if (!text.empty() && text.front() == '"') {
    end = text.find('"', 1);
    end = end == std::string_view::npos ? text.size() : end + 1;
  } else {
    while (end < text.size() && !isSpace(text[end]) && text[end] != '-' && text[end] != '+' &&
           !std::isdigit(static_cast<unsigned char>(text[end])))
      ++end;
  }
  const std::string_view commodity = text.substr(0, end);
  text = trim(text.substr(end));
  return commodity;
}

bool takeSign(std::string_view& text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    const bool negative = text.front() == '-';
    text = trim(text.substr(1));
    return negative;
  }
  return false;
}

// Accepts the commodity on either side and the sign before or after it: "-5 USD", "USD -5" and
// "-$5" all work.
Amount parseAmount(int line, std::string_view text) {
  if (text.find('@') != std::string_view::npos)
    throw JournalFormatError(line, "A cost (@) names a second commodity");
  // A balance assertion is dropped without being checked, so "100 = 500" reads as 100. An
  // assertion with no amount before it fails below as malformed.
  if (const auto assertion = text.find('='); assertion != std::string_view::npos)
    text = trim(text.substr(0, assertion));
  bool negative = takeSign(text);
  Amount amount;
  std::string_view number;
  if (!text.empty() &&
      (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    number = takeNumber(text);
    amount.commodity = std::string(takeCommodity(text));
  } else {
    amount.commodity = std::string(takeCommodity(text));
    // Two signs cancel each other: "-$-5" is plus 5.
    negative = takeSign(text) != negative;
    number = takeNumber(text);
  }
  // Leftover text means something followed the amount, as in "5 USD 6".
  if (!text.empty() || number.empty())
    throw JournalFormatError(line, "Malformed amount");
  amount.units = numberUnits(line, std::string(number));
  if (negative)
    amount.units = -amount.units;
  return amount;
}

// Holds the state that spans lines: the open transaction, the index of its posting without an
// amount, the journal's commodity and the current context. An instance parses one text, because
// parse() moves the journal out at the end.
class Parser {
 public:
  PlainTextJournal parse(std::string_view text) {
    int number = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      parseLine(++number, line);
    }
    // The text may end without a blank line, which would leave the last transaction open and
    // unchecked.
    finishTransaction();
    return std::move(journal_);
  }

 private:
  // Decides what an indented line means: a posting in Transaction, ignored detail in Directive,
  // and an error in None unless it is a comment. CommentBlock swallows every line up to its end.
  enum class Context { None, Transaction, Directive, CommentBlock };

  void parseLine(int number, std::string_view line) {
    // Tested before all else so that nothing inside the block is interpreted, not even lines that
    // look like transactions. "end", "end comment" and "end test" all close it; a block without an
    // end runs to the end of the text.
    if (context_ == Context::CommentBlock) {
      if (startsWithWord(trim(line), "end"))
        context_ = Context::None;
      return;
    }
    if (trim(line).empty()) {
      finishTransaction();
      return;
    }
    if (isSpace(line.front())) {
      if (context_ == Context::Transaction)
        parsePosting(number, trim(line));
      else if (context_ == Context::None && trim(line).front() != ';' && trim(line).front() != '#')
        throw JournalFormatError(number, "Indented line outside a transaction");
      return;
    }
    // Must come before the branches below, as closing a transaction resets the context that they
    // set.
    finishTransaction();
    const char first = line.front();
    if (first == ';' || first == '#' || first == '*' || first == '%' || first == '|') {
      context_ = Context::None;
    } else if (std::isdigit(static_cast<unsigned char>(first))) {
      startTransaction(number, line);
    } else if (startsWithWord(line, "account")) {
      declareAccount(number, trim(line.substr(7)));
    } else if (startsWithWord(line, "comment") || startsWithWord(line, "test")) {
      context_ = Context::CommentBlock;
    } else if (first == '~' || first == '=' || startsWithWord(line, "include") ||
               startsWithWord(line, "alias") || startsWithWord(line, "apply")) {
      // These would change which transactions exist or how accounts are named. Skipping them would
      // import wrong books without notice, so they are refused.
      throw JournalFormatError(number, "Unsupported directive: " + std::string(trim(line)));
    } else {
      context_ = Context::Directive;  // commodity, P, payee, tag, ...: nothing to import
    }
  }

  void declareAccount(int number, std::string_view rest) {
    const auto semicolon = rest.find(';');
    const std::string account(trim(rest.substr(0, semicolon)));
    std::string name;
    if (semicolon != std::string_view::npos)
      name = std::string(trim(rest.substr(semicolon + 1)));
    if (account.empty())
      throw JournalFormatError(number, "Account directive without an account");
    // A repeated declaration of the same account replaces the earlier one. The importer uses the
    // name when it finds no account by code.
    journal_.accounts[account] = JournalAccountDeclaration{number, name};
    context_ = Context::Directive;
  }

  void startTransaction(int number, std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !isSpace(line[end]))
      ++end;
    std::string_view dateText = line.substr(0, end);
    // With two dates, as in "2024-05-01=2024-05-03", the first one counts.
    if (const auto auxiliary = dateText.find('='); auxiliary != std::string_view::npos)
      dateText = dateText.substr(0, auxiliary);
    const std::optional<std::string> date = normalizedDate(dateText);
    if (!date || !parseBusinessDate(*date))
      throw JournalFormatError(number, "Invalid date " + std::string(dateText));
    std::string_view rest = beforeComment(line.substr(end));
    if (!rest.empty() && (rest.front() == '*' || rest.front() == '!'))
      rest = trim(rest.substr(1));
    // The ordinal is the number of transactions finished so far, starting at 0. It goes into the
    // sync id, so other kinds of lines must not be counted.
    current_ = JournalTransaction{
        number, static_cast<int>(journal_.transactions.size()), *date, "", "", {}};
    if (!rest.empty() && rest.front() == '(') {
      const auto close = rest.find(')');
      if (close == std::string_view::npos)
        throw JournalFormatError(number, "Unclosed transaction code");
      current_->code = std::string(trim(rest.substr(1, close - 1)));
      rest = trim(rest.substr(close + 1));
    }
    current_->description = std::string(rest);
    elided_ = -1;
    context_ = Context::Transaction;
  }

  void parsePosting(int number, std::string_view line) {
    line = beforeComment(line);
    if (line.empty())
      return;
    if (line.front() == '*' || line.front() == '!')
      line = trim(line.substr(1));
    // The account ends at a tab or at two spaces, which allows single spaces within names.
    // "Assets:Petty Cash  10.00" has an amount; with one space before it, the number would become
    // part of the name and the amount would count as omitted.
    std::size_t end = 0;
    while (end < line.size() && line[end] != '\t' &&
           !(line[end] == ' ' && end + 1 < line.size() && line[end + 1] == ' '))
      ++end;
    const std::string account(trim(line.substr(0, end)));
    if (account.front() == '(' || account.front() == '[')
      throw JournalFormatError(number, "Virtual postings are not supported: " + account);
    if (!journalAccountCategory(account))
      throw JournalFormatError(number, "Account " + account +
                                           " names no category (assets, liabilities, equity, "
                                           "income or revenue, expenses)");
    JournalPosting posting{number, account, 0};
    const std::string_view amountText = trim(line.substr(end));
    if (amountText.empty()) {
      if (elided_ >= 0)
        throw JournalFormatError(number, "Only one posting of a transaction may omit its amount");
      // Records the position this posting is about to take; it is appended further down with zero
      // units, which finishTransaction() replaces.
      elided_ = static_cast<int>(current_->postings.size());
    } else {
      const Amount amount = parseAmount(number, amountText);
      // An unset value means no amount has been seen yet, whereas an empty string means that
      // amounts are written without a commodity. Mixing bare amounts with named ones is therefore
      // refused too.
      if (!commodity_) {
        commodity_ = amount.commodity;
        journal_.commodity = amount.commodity;
        journal_.commodityLine = number;
      } else if (*commodity_ != amount.commodity) {
        throw JournalFormatError(
            number, "Second commodity " + (amount.commodity.empty() ? "(none)" : amount.commodity) +
                        "; the journal uses " + (commodity_->empty() ? "(none)" : *commodity_));
      }
      posting.units = amount.units;
    }
    current_->postings.push_back(std::move(posting));
  }

  // Does nothing without an open transaction, so callers need not check first.
  void finishTransaction() {
    if (!current_)
      return;
    JournalTransaction transaction = std::move(*current_);
    current_.reset();
    context_ = Context::None;
    if (transaction.postings.empty())
      throw JournalFormatError(transaction.line, "Transaction without postings");
    int64_t sum = 0;
    for (const JournalPosting& posting : transaction.postings) {
      sum += posting.units;
      // Tested after each addition: total and amount both stay within the limit, so the 64-bit sum
      // cannot overflow even with many postings.
      if (sum > kMaxSafeUnits || sum < -kMaxSafeUnits)
        throw JournalFormatError(posting.line, "Transaction total is too large");
    }
    // The posting without an amount takes whatever balances the others: if they sum to 1000000
    // units, it gets -1000000. Without such a posting the sum must be exactly zero.
    if (elided_ >= 0)
      transaction.postings[static_cast<std::size_t>(elided_)].units = -sum;
    else if (sum != 0)
      throw JournalFormatError(transaction.line, "Unbalanced transaction: the postings sum to " +
                                                     journalAmountText(sum, 4));
    journal_.transactions.push_back(std::move(transaction));
  }

  PlainTextJournal journal_;
  std::optional<JournalTransaction> current_;
  std::optional<std::string> commodity_;
  int elided_ = -1;
  Context context_ = Context::None;
};

}  // namespace

JournalFormatError::JournalFormatError(int line, const std::string& what)
    : AppError("Line " + std::to_string(line) + ": " + what, "books.invalid_journal"),
      line_(line) {}

// Looks at the part before the first colon, ignoring case, so "INCOME:Sales" is revenue. A name
// without a colon is compared as a whole.
std::optional<std::string> journalAccountCategory(std::string_view accountName) {
  const std::string top = lower(trim(accountName.substr(0, accountName.find(':'))));
  if (top == "assets" || top == "asset")
    return "asset";
  if (top == "liabilities" || top == "liability")
    return "liability";
  if (top == "equity")
    return "equity";
  if (top == "income" || top == "revenue" || top == "revenues")
    return "revenue";
  if (top == "expenses" || top == "expense")
    return "expense";
  return std::nullopt;
}

PlainTextJournal parsePlainTextJournal(std::string_view text) {
  return Parser().parse(text);
}

// With two decimals, 1105000 units is divided by 100 to give 11050 and printed as "110.50".
std::string journalAmountText(int64_t units, int decimals) {
  const bool negative = units < 0;
  // Adding one before negating keeps the smallest 64-bit value from overflowing.
  const uint64_t magnitude = negative ? static_cast<uint64_t>(-(units + 1)) + 1 : units;
  uint64_t scale = 1;
  for (int digit = decimals; digit < 4; ++digit)
    scale *= 10;
  // Never rounds: 1105050 units at two decimals is printed as "110.5050". The second call cannot
  // recurse again, since at four decimals the scale is 1.
  if (magnitude % scale != 0)
    return journalAmountText(units, 4);
  const uint64_t scaled = magnitude / scale;
  uint64_t divisor = 1;
  for (int digit = 0; digit < decimals; ++digit)
    divisor *= 10;
  std::string text = (negative ? "-" : "") + std::to_string(scaled / divisor);
  if (decimals > 0) {
    std::string fraction = std::to_string(scaled % divisor);
    // Restores the zeros that the number lost, so 5 hundredths is written "05".
    text += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return text;
}

// Makes a name fit as one part of an account path. Colons would split it into further parts and a
// double space would end the account in parsePosting(), so colons become hyphens and runs of white
// space become one space: " Petty  cash: A " gives "Petty cash- A".
std::string journalNameSegment(std::string_view name) {
  std::string result;
  bool space = false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A space is only remembered here and written before the next visible character, which drops
      // leading and trailing ones.
      space = !result.empty();
      continue;
    }
    if (space)
      result += ' ';
    space = false;
    result += c == ':' ? '-' : c;
  }
  return result;
}

}  // namespace kestrova::app
