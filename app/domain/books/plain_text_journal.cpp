#include "app/domain/books/plain_text_journal.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/domain/books/journal_amount.h"
#include "app/domain/calendar/business_date.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr int kMaxIncludeDepth = 16;

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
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

std::string_view commentOf(std::string_view text) {
  const auto semicolon = text.find(';');
  return semicolon == std::string_view::npos ? std::string_view()
                                             : trim(text.substr(semicolon + 1));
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
      if (++part > 2)
        return std::nullopt;
    } else if (isDigit(c)) {
      parts[part] += c;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || parts[0].size() != 4 || parts[1].empty() || parts[1].size() > 2 ||
      parts[2].empty() || parts[2].size() > 2)
    return std::nullopt;
  for (int index = 1; index < 3; ++index) {
    if (parts[index].size() == 1)
      parts[index] = "0" + parts[index];
  }
  const std::string date = parts[0] + "-" + parts[1] + "-" + parts[2];
  if (!parseBusinessDate(date))
    return std::nullopt;
  return date;
}

// The value of a "name:value" tag in a comment (up to a comma), or nothing.
std::optional<std::string> tagValue(std::string_view comment, std::string_view name) {
  std::size_t from = 0;
  while (true) {
    const auto found = comment.find(name, from);
    if (found == std::string_view::npos)
      return std::nullopt;
    const std::size_t after = found + name.size();
    const bool wordStart = found == 0 || isSpace(comment[found - 1]) || comment[found - 1] == ',';
    if (wordStart && after < comment.size() && comment[after] == ':') {
      std::string_view value = comment.substr(after + 1);
      value = value.substr(0, value.find(','));
      return std::string(trim(value));
    }
    from = after;
  }
}

// The text of a comment before its first tag ("Cash on hand, type:A" -> "Cash on hand").
std::string commentText(std::string_view comment) {
  std::size_t end = comment.size();
  for (std::size_t index = 0; index < comment.size(); ++index) {
    if (comment[index] != ':')
      continue;
    std::size_t start = index;
    while (start > 0 && !isSpace(comment[start - 1]) && comment[start - 1] != ',')
      --start;
    if (start < index) {
      end = start;
      break;
    }
  }
  std::string_view text = trim(comment.substr(0, end));
  while (!text.empty() && text.back() == ',')
    text = trim(text.substr(0, text.size() - 1));
  return std::string(text);
}

std::optional<std::string> categoryOfType(std::string_view type) {
  const std::string word = lower(trim(type));
  if (word == "a" || word == "asset" || word == "c" || word == "cash")
    return "asset";
  if (word == "l" || word == "liability")
    return "liability";
  if (word == "e" || word == "equity" || word == "v" || word == "conversion")
    return "equity";
  if (word == "r" || word == "revenue")
    return "revenue";
  if (word == "x" || word == "expense")
    return "expense";
  return std::nullopt;
}

// "Assets::Cash", ":Cash", "Assets: :Cash"
bool hasEmptySegment(std::string_view account) {
  while (true) {
    const auto colon = account.find(':');
    if (trim(account.substr(0, colon)).empty())
      return true;
    if (colon == std::string_view::npos)
      return false;
    account = account.substr(colon + 1);
  }
}

struct Assertion {
  std::string commodity;
  int64_t units = 0;
  bool total = false;      // "==": every other commodity is zero
  bool inclusive = false;  // "=*": subaccounts count
};

struct PendingPosting {
  JournalPosting posting;
  bool elided = false;
  std::optional<Assertion> assertion;
};

int64_t checkedSum(const std::string& file, int line, int64_t a, int64_t b) {
  const int64_t sum = a + b;
  if (sum > kJournalMaxUnits || sum < -kJournalMaxUnits)
    throw JournalFormatError(file, line, "Transaction total is too large");
  return sum;
}

class Parser {
 public:
  explicit Parser(const JournalIncludeReader& includes) : includes_(includes) {}

  PlainTextJournal parse(std::string_view text) {
    parseFile("", text, 0);
    resolveCategories();
    checkAssertions();
    return std::move(journal_);
  }

 private:
  enum class Context { None, Transaction, Directive, Commodity, Account, Periodic, CommentBlock };

  struct FileState {
    std::string name;
    Context context = Context::None;
    std::string commodity;  // of a commodity directive being read
  };

  void parseFile(const std::string& name, std::string_view text, int depth) {
    FileState state{name, Context::None, ""};
    int number = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++number;
      if (line.find('\0') != std::string_view::npos)
        throw JournalFormatError(name, number, "The journal holds a NUL byte: it is no text file");
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (line.find('\r') != std::string_view::npos)
        throw JournalFormatError(name, number,
                                 "A line ends in a lone carriage return; save the journal with "
                                 "LF or CRLF line ends");
      parseLine(state, number, line, depth);
    }
    finishTransaction();
  }

  void parseLine(FileState& state, int number, std::string_view line, int depth) {
    if (state.context == Context::CommentBlock) {
      if (startsWithWord(trim(line), "end"))
        state.context = Context::None;
      return;
    }
    if (trim(line).empty()) {
      finishTransaction();
      state.context = Context::None;
      return;
    }
    if (isSpace(line.front())) {
      parseIndented(state, number, trim(line));
      return;
    }
    finishTransaction();
    state.context = Context::None;
    const char first = line.front();
    if (first == ';' || first == '#' || first == '*' || first == '%' || first == '|') {
      return;
    } else if (isDigit(first)) {
      startTransaction(state, number, line);
    } else if (startsWithWord(line, "account")) {
      declareAccount(state, number, trim(line.substr(7)));
    } else if (startsWithWord(line, "comment") || startsWithWord(line, "test")) {
      state.context = Context::CommentBlock;
    } else if (first == '~') {
      ++journal_.periodicRules;
      state.context = Context::Periodic;
    } else if (startsWithWord(line, "include")) {
      include(state, number, beforeComment(line.substr(7)), depth);
    } else if (startsWithWord(line, "decimal-mark")) {
      const std::string_view mark = beforeComment(line.substr(12));
      if (mark != "." && mark != ",")
        throw JournalFormatError(state.name, number, "decimal-mark must be . or ,");
      decimalMark_ = mark.front();
    } else if (startsWithWord(line, "commodity")) {
      declareCommodity(state, number, beforeComment(line.substr(9)));
    } else if (startsWithWord(line, "D")) {
      defaultCommodity(state, number, beforeComment(line.substr(1)));
    } else if (first == '=' || startsWithWord(line, "alias") || startsWithWord(line, "apply")) {
      throw JournalFormatError(state.name, number,
                               "Unsupported directive: " + std::string(trim(line)));
    } else {
      state.context = Context::Directive;  // P, payee, tag, year, ...: nothing to import
    }
  }

  void parseIndented(FileState& state, int number, std::string_view line) {
    switch (state.context) {
      case Context::Transaction:
        parsePosting(state, number, line);
        return;
      case Context::Account:
        if (line.front() == ';')
          addAccountComment(state, number, line.substr(1));
        return;
      case Context::Commodity:
        if (startsWithWord(line, "format") && !state.commodity.empty())
          commodityFormat(state, number, beforeComment(line.substr(6)), state.commodity);
        return;
      case Context::None:
        if (line.front() != ';' && line.front() != '#')
          throw JournalFormatError(state.name, number, "Indented line outside a transaction");
        return;
      default:
        return;
    }
  }

  void include(const FileState& state, int number, std::string_view target, int depth) {
    if (target.empty())
      throw JournalFormatError(state.name, number, "include names no file");
    if (!includes_)
      throw JournalFormatError(state.name, number,
                               "Unsupported directive: include " + std::string(target));
    if (depth >= kMaxIncludeDepth)
      throw JournalFormatError(state.name, number, "Includes nest too deeply");
    std::pair<std::string, std::string> included;
    try {
      included = includes_(state.name, std::string(target));
    } catch (const JournalFormatError& error) {
      if (error.line() != 0)
        throw;
      throw JournalFormatError(
          state.name, number,
          "include " + std::string(target) + ": " +
              std::string(error.what()).substr(std::string("Line 0: ").size()));
    }
    if (std::find(including_.begin(), including_.end(), included.first) != including_.end() ||
        included.first == state.name)
      throw JournalFormatError(state.name, number,
                               "include " + std::string(target) + " includes itself");
    finishTransaction();
    including_.push_back(state.name);
    parseFile(included.first, included.second, depth + 1);
    including_.pop_back();
  }

  // "USD 1,000.00", "1.000,00 EUR", "EUR" (then a format line may follow).
  void declareCommodity(FileState& state, int number, std::string_view rest) {
    state.context = Context::Commodity;
    if (rest.empty())
      throw JournalFormatError(state.name, number, "commodity names no commodity");
    const bool hasNumber =
        std::any_of(rest.begin(), rest.end(), [](char c) { return isDigit(c); }) &&
        !(rest.front() == '"');
    // A commodity that is no currency is only refused where an amount uses it.
    try {
      if (hasNumber)
        commodityFormat(state, number, rest, "");
      else
        state.commodity = journalCommodityCurrency(state.name, number, rest);
    } catch (const JournalFormatError&) {
      state.commodity.clear();
    }
  }

  void commodityFormat(FileState& state, int number, std::string_view sample,
                       const std::string& declared) {
    const JournalWrittenAmount amount = splitJournalAmount(state.name, number, sample);
    const std::string commodity = journalCommodityCurrency(state.name, number, amount.commodity);
    if (!declared.empty() && commodity != declared)
      throw JournalFormatError(state.name, number, "format names another commodity");
    if (const std::optional<char> mark = journalSampleDecimalMark(amount.number))
      commodityMarks_[commodity] = *mark;
    state.commodity = commodity;
  }

  void defaultCommodity(FileState& state, int number, std::string_view sample) {
    const JournalWrittenAmount amount = splitJournalAmount(state.name, number, sample);
    defaultCommodity_ = journalCommodityCurrency(state.name, number, amount.commodity);
    if (const std::optional<char> mark = journalSampleDecimalMark(amount.number))
      commodityMarks_[defaultCommodity_] = *mark;
    state.context = Context::Directive;
  }

  void declareAccount(FileState& state, int number, std::string_view rest) {
    const auto semicolon = rest.find(';');
    std::string_view accountText = rest.substr(0, semicolon);
    // An account name ends at two spaces or a tab, as in a posting.
    for (std::size_t index = 0; index < accountText.size(); ++index) {
      if (accountText[index] == '\t' ||
          (accountText[index] == ' ' && index + 1 < accountText.size() &&
           accountText[index + 1] == ' ')) {
        accountText = accountText.substr(0, index);
        break;
      }
    }
    const std::string account(trim(accountText));
    if (account.empty())
      throw JournalFormatError(state.name, number, "Account directive without an account");
    JournalAccountDeclaration& declaration = journal_.accounts[account];
    declaration.line = number;
    declaration.file = state.name;
    state.context = Context::Account;
    account_ = account;
    if (semicolon != std::string_view::npos)
      addAccountComment(state, number, rest.substr(semicolon + 1));
  }

  void addAccountComment(const FileState& state, int number, std::string_view comment) {
    comment = trim(comment);
    JournalAccountDeclaration& declaration = journal_.accounts[account_];
    if (declaration.name.empty())
      declaration.name = commentText(comment);
    if (const std::optional<std::string> type = tagValue(comment, "type")) {
      declaration.category = categoryOfType(*type);
      if (!declaration.category)
        throw JournalFormatError(state.name, number,
                                 "Account type " + *type +
                                     " is none of A, L, E, R, X, C, V (asset, liability, "
                                     "equity, revenue, expense, cash, conversion)");
    }
  }

  void startTransaction(FileState& state, int number, std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !isSpace(line[end]))
      ++end;
    std::string_view dateText = line.substr(0, end);
    if (const auto auxiliary = dateText.find('='); auxiliary != std::string_view::npos)
      dateText = dateText.substr(0, auxiliary);
    const std::optional<std::string> date = normalizedDate(dateText);
    if (!date)
      throw JournalFormatError(state.name, number, "Invalid date " + std::string(dateText));
    std::string_view rest = beforeComment(line.substr(end));
    if (!rest.empty() && (rest.front() == '*' || rest.front() == '!'))
      rest = trim(rest.substr(1));
    current_ = JournalTransaction{number, state.name, *date, "", "", {}};
    if (!rest.empty() && rest.front() == '(') {
      const auto close = rest.find(')');
      if (close == std::string_view::npos)
        throw JournalFormatError(state.name, number, "Unclosed transaction code");
      current_->code = std::string(trim(rest.substr(1, close - 1)));
      rest = trim(rest.substr(close + 1));
    }
    current_->description = std::string(rest);
    pending_.clear();
    state.context = Context::Transaction;
  }

  // A posting's own date from its comment: a date: tag or "[2024-05-03]" ("[date=date2]" too).
  std::optional<std::string> postingDate(const std::string& file, int number,
                                         std::string_view comment) {
    std::optional<std::string> text = tagValue(comment, "date");
    if (text) {
      *text = std::string(trim(std::string_view(*text).substr(0, text->find(' '))));
    } else if (const auto open = comment.find('['); open != std::string_view::npos) {
      const auto close = comment.find(']', open);
      if (close != std::string_view::npos) {
        std::string_view inside = comment.substr(open + 1, close - open - 1);
        inside = inside.substr(0, inside.find('='));
        if (!inside.empty() && isDigit(inside.front()))
          text = std::string(inside);
      }
    }
    if (!text)
      return std::nullopt;
    const std::optional<std::string> date = normalizedDate(*text);
    if (!date)
      throw JournalFormatError(file, number, "Invalid posting date " + *text);
    return date;
  }

  void parsePosting(const FileState& state, int number, std::string_view line) {
    if (line.front() == ';' || line.front() == '#') {
      // A comment line of the posting above may carry its date.
      if (!pending_.empty() && line.front() == ';') {
        if (std::optional<std::string> date = postingDate(state.name, number, line.substr(1)))
          pending_.back().posting.date = date;
      }
      return;
    }
    const std::string_view comment = commentOf(line);
    line = beforeComment(line);
    if (line.empty())
      return;
    if (line.front() == '*' || line.front() == '!')
      line = trim(line.substr(1));
    std::size_t end = 0;
    while (end < line.size() && line[end] != '\t' &&
           !(line[end] == ' ' && end + 1 < line.size() && line[end + 1] == ' '))
      ++end;
    const std::string account(trim(line.substr(0, end)));
    if (account.front() == '(' || account.front() == '[')
      throw JournalFormatError(state.name, number,
                               "Virtual postings are not supported: " + account);
    PendingPosting pending;
    pending.posting.line = number;
    pending.posting.file = state.name;
    pending.posting.account = account;
    pending.posting.date = postingDate(state.name, number, comment);
    std::string_view amountText = trim(line.substr(end));
    if (const auto equals = amountText.find('='); equals != std::string_view::npos) {
      pending.assertion = assertion(state.name, number, amountText.substr(equals));
      amountText = trim(amountText.substr(0, equals));
    }
    if (amountText.empty()) {
      if (pending.assertion)
        throw JournalFormatError(state.name, number,
                                 "Balance assignments are not supported: write the posting's "
                                 "amount");
      if (std::any_of(pending_.begin(), pending_.end(), [](const auto& p) { return p.elided; }))
        throw JournalFormatError(state.name, number,
                                 "Only one posting of a transaction may omit its amount");
      pending.elided = true;
    } else {
      readAmount(state.name, number, amountText, pending.posting);
    }
    pending_.push_back(std::move(pending));
  }

  std::pair<std::string, int64_t> amount(const std::string& file, int number,
                                         std::string_view text) {
    const JournalWrittenAmount written = splitJournalAmount(file, number, text);
    std::string commodity = journalCommodityCurrency(file, number, written.commodity);
    if (commodity.empty())
      commodity = defaultCommodity_;
    std::optional<char> mark = decimalMark_;
    if (const auto declared = commodityMarks_.find(commodity); declared != commodityMarks_.end())
      mark = declared->second;
    const int64_t units = journalNumberUnits(file, number, written.number, mark);
    return {commodity, written.negative ? -units : units};
  }

  void readAmount(const std::string& file, int number, std::string_view text,
                  JournalPosting& posting) {
    std::string_view priceText;
    bool total = false;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
      total = at + 1 < text.size() && text[at + 1] == '@';
      priceText = trim(text.substr(at + (total ? 2 : 1)));
      text = trim(text.substr(0, at));
      if (priceText.empty())
        throw JournalFormatError(file, number, "A cost (@) without an amount");
    }
    std::tie(posting.commodity, posting.units) = amount(file, number, text);
    if (priceText.empty())
      return;
    auto [costCommodity, price] = amount(file, number, priceText);
    if (price < 0)
      throw JournalFormatError(file, number, "A cost may not be negative");
    if (costCommodity == posting.commodity)
      throw JournalFormatError(file, number, "A cost in the amount's own commodity");
    int64_t cost = price;
    if (!total) {
      // units x price, both at four decimals; exact or refused.
      const __int128 product =
          static_cast<__int128>(posting.units < 0 ? -posting.units : posting.units) * price;
      if (product % 10000 != 0)
        throw JournalFormatError(file, number,
                                 "The cost has more than four decimals; write the total (@@)");
      if (product / 10000 > kJournalMaxUnits)
        throw JournalFormatError(file, number, "Amount is too large");
      cost = static_cast<int64_t>(product / 10000);
    }
    posting.cost = JournalCost{costCommodity, posting.units < 0 ? -cost : cost};
  }

  Assertion assertion(const std::string& file, int number, std::string_view text) {
    Assertion result;
    text = text.substr(1);
    if (!text.empty() && text.front() == '=') {
      result.total = true;
      text = text.substr(1);
    }
    if (!text.empty() && text.front() == '*') {
      result.inclusive = true;
      text = text.substr(1);
    }
    text = trim(text);
    if (const auto at = text.find('@'); at != std::string_view::npos)
      text = trim(text.substr(0, at));
    if (text.empty())
      throw JournalFormatError(file, number, "A balance assertion without an amount");
    std::tie(result.commodity, result.units) = amount(file, number, text);
    return result;
  }

  void finishTransaction() {
    if (!current_)
      return;
    JournalTransaction transaction = std::move(*current_);
    current_.reset();
    if (pending_.empty())
      throw JournalFormatError(transaction.file, transaction.line, "Transaction without postings");
    // What the postings sum to per commodity, a cost counting in its own commodity.
    std::map<std::string, int64_t> sums;
    std::size_t elided = pending_.size();
    for (std::size_t index = 0; index < pending_.size(); ++index) {
      const JournalPosting& posting = pending_[index].posting;
      if (pending_[index].elided) {
        elided = index;
        continue;
      }
      const std::string& commodity = posting.cost ? posting.cost->commodity : posting.commodity;
      const int64_t units = posting.cost ? posting.cost->units : posting.units;
      sums[commodity] = checkedSum(posting.file, posting.line, sums[commodity], units);
    }
    std::erase_if(sums, [](const auto& entry) { return entry.second == 0; });
    if (elided < pending_.size()) {
      JournalPosting& posting = pending_[elided].posting;
      if (sums.size() > 1)
        throw JournalFormatError(posting.file, posting.line,
                                 "A posting may omit its amount only when the others balance in "
                                 "one commodity");
      if (!sums.empty()) {
        posting.commodity = sums.begin()->first;
        posting.units = -sums.begin()->second;
      } else {
        // Nothing to balance: the commodity of the others, amount zero.
        for (const PendingPosting& other : pending_) {
          if (!other.elided) {
            posting.commodity =
                other.posting.cost ? other.posting.cost->commodity : other.posting.commodity;
            break;
          }
        }
      }
    } else if (!sums.empty()) {
      const auto& [commodity, sum] = *sums.begin();
      throw JournalFormatError(transaction.file, transaction.line,
                               "Unbalanced transaction: the postings sum to " +
                                   journalAmountText(sum, 4) +
                                   (commodity.empty() ? "" : " " + commodity));
    }
    const std::size_t transactionIndex = journal_.transactions.size();
    for (std::size_t index = 0; index < pending_.size(); ++index) {
      transaction.postings.push_back(std::move(pending_[index].posting));
      if (pending_[index].assertion)
        assertions_.push_back({transactionIndex, index, *pending_[index].assertion});
    }
    pending_.clear();
    journal_.transactions.push_back(std::move(transaction));
  }

  // Every posting's category: the nearest declared type: tag, else the top-level name.
  void resolveCategories() {
    std::map<std::string, std::optional<std::string>> known;
    for (JournalTransaction& transaction : journal_.transactions) {
      for (JournalPosting& posting : transaction.postings) {
        auto [found, added] = known.try_emplace(posting.account);
        if (added) {
          if (hasEmptySegment(posting.account))
            throw JournalFormatError(posting.file, posting.line,
                                     "Account " + posting.account + " has an empty name part");
          found->second = categoryOf(posting.account);
        }
        if (!found->second)
          throw JournalFormatError(posting.file, posting.line,
                                   "Account " + posting.account +
                                       " names no category (assets, liabilities, equity, income "
                                       "or revenue, expenses, or a type: tag on its account "
                                       "directive)");
        posting.category = *found->second;
      }
    }
  }

  std::optional<std::string> categoryOf(const std::string& account) const {
    std::string path = account;
    while (true) {
      if (const auto declared = journal_.accounts.find(path);
          declared != journal_.accounts.end() && declared->second.category)
        return declared->second.category;
      const auto colon = path.rfind(':');
      if (colon == std::string::npos)
        break;
      path.resize(colon);
    }
    return journalAccountCategory(account);
  }

  // Balance assertions in date order (postings on one date in file order), each against the
  // journal's own postings up to it.
  void checkAssertions() {
    if (assertions_.empty())
      return;
    struct Dated {
      std::string date;
      std::size_t transaction;
      std::size_t posting;
    };
    std::vector<Dated> order;
    for (std::size_t t = 0; t < journal_.transactions.size(); ++t) {
      const JournalTransaction& transaction = journal_.transactions[t];
      for (std::size_t p = 0; p < transaction.postings.size(); ++p)
        order.push_back({transaction.postings[p].date.value_or(transaction.date), t, p});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Dated& a, const Dated& b) { return a.date < b.date; });
    std::map<std::pair<std::size_t, std::size_t>, const Assertion*> asserted;
    for (const PendingAssertion& pending : assertions_)
      asserted[{pending.transaction, pending.posting}] = &pending.assertion;
    std::map<std::string, std::map<std::string, int64_t>> balances;  // account -> commodity
    for (const Dated& dated : order) {
      const JournalPosting& posting =
          journal_.transactions[dated.transaction].postings[dated.posting];
      int64_t& balance = balances[posting.account][posting.commodity];
      balance = checkedSum(posting.file, posting.line, balance, posting.units);
      const auto found = asserted.find({dated.transaction, dated.posting});
      if (found == asserted.end())
        continue;
      const Assertion& assertion = *found->second;
      std::map<std::string, int64_t> actual;
      for (const auto& [account, amounts] : balances) {
        const bool counts = account == posting.account ||
                            (assertion.inclusive && account.rfind(posting.account + ":", 0) == 0);
        if (!counts)
          continue;
        for (const auto& [commodity, units] : amounts)
          actual[commodity] += units;
      }
      const int64_t have = actual[assertion.commodity];
      bool holds = have == assertion.units;
      if (assertion.total) {
        for (const auto& [commodity, units] : actual)
          holds = holds && (commodity == assertion.commodity || units == 0);
      }
      if (!holds) {
        const std::string suffix = assertion.commodity.empty() ? "" : " " + assertion.commodity;
        throw JournalFormatError(posting.file, posting.line,
                                 "Balance assertion failed: " + posting.account + " is " +
                                     journalAmountText(have, 4) + suffix + ", not " +
                                     journalAmountText(assertion.units, 4) + suffix);
      }
    }
  }

  struct PendingAssertion {
    std::size_t transaction = 0;
    std::size_t posting = 0;
    Assertion assertion;
  };

  const JournalIncludeReader& includes_;
  PlainTextJournal journal_;
  std::optional<JournalTransaction> current_;
  std::vector<PendingPosting> pending_;
  std::vector<PendingAssertion> assertions_;
  std::vector<std::string> including_;
  std::optional<char> decimalMark_;
  std::map<std::string, char> commodityMarks_;
  std::string defaultCommodity_;
  std::string account_;  // of the account directive being read
};

}  // namespace

std::optional<std::string> journalAccountCategory(std::string_view accountName) {
  const std::string top = lower(trim(accountName.substr(0, accountName.find(':'))));
  if (top == "assets" || top == "asset")
    return "asset";
  if (top == "liabilities" || top == "liability" || top == "debts" || top == "debt")
    return "liability";
  if (top == "equity")
    return "equity";
  if (top == "income" || top == "revenue" || top == "revenues")
    return "revenue";
  if (top == "expenses" || top == "expense")
    return "expense";
  return std::nullopt;
}

PlainTextJournal parsePlainTextJournal(std::string_view text,
                                       const JournalIncludeReader& includes) {
  return Parser(includes).parse(text);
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

std::string journalNameSegment(std::string_view name) {
  std::string result;
  bool space = false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !result.empty();
      continue;
    }
    if (space)
      result += ' ';
    space = false;
    result += c == ':' ? '-' : c == ';' ? ',' : c;
  }
  return result;
}

}  // namespace kestrova::app
