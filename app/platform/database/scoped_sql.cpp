#include "app/platform/database/scoped_sql.h"

#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <unordered_map>

#include "app/platform/database/database_errors.h"

namespace kestrova::app {
namespace {

constexpr std::array<std::string_view, 10> kLifecycleWords = {
    "BEGIN",   "COMMIT", "END",    "ROLLBACK", "SAVEPOINT",
    "RELEASE", "ATTACH", "DETACH", "VACUUM",   "PRAGMA"};

constexpr std::array<std::string_view, 3> kCheckPragmas = {"INTEGRITY_CHECK", "QUICK_CHECK",
                                                           "FOREIGN_KEY_CHECK"};

// Characters SQLite accepts inside a bare word (keyword or identifier).
bool isWordChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '_' || c == '$' || byte >= 0x80;
}

bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string upperWordAt(std::string_view sql, size_t& at) {
  std::string word;
  while (at < sql.size() && isWordChar(sql[at]))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++]))));
  return word;
}

// The tokens of a batch as far as statement boundaries need them: white space and comments are
// skipped, quoted texts and identifiers are one token each (so a ";" inside them is no boundary).
class Tokens {
 public:
  enum class Kind { Word, Semicolon, Other, End };
  struct Token {
    Kind kind;
    std::string word;  // upper-cased, for words
  };

  explicit Tokens(std::string_view sql) : sql_(sql) {}

  Token next() {
    skipSpaceAndComments();
    if (at_ >= sql_.size())
      return {Kind::End, {}};
    const char c = sql_[at_];
    if (c == ';') {
      ++at_;
      return {Kind::Semicolon, {}};
    }
    if (isWordChar(c))
      return {Kind::Word, upperWordAt(sql_, at_)};
    if (c == '\'' || c == '"' || c == '`') {
      skipQuoted(c, c);
    } else if (c == '[') {
      skipQuoted('[', ']');
    } else {
      ++at_;
    }
    return {Kind::Other, {}};
  }

 private:
  void skipSpaceAndComments() {
    while (at_ < sql_.size()) {
      if (isSpace(sql_[at_])) {
        ++at_;
      } else if (sql_.substr(at_, 2) == "--") {
        const size_t end = sql_.find('\n', at_);
        at_ = end == std::string_view::npos ? sql_.size() : end + 1;
      } else if (sql_.substr(at_, 2) == "/*") {
        const size_t end = sql_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // A quoted text; a doubled closing quote stays inside (SQL's escape). Unterminated: to the end.
  void skipQuoted(char open, char close) {
    ++at_;
    while (at_ < sql_.size()) {
      if (sql_[at_] != close) {
        ++at_;
        continue;
      }
      ++at_;
      if (open == close && at_ < sql_.size() && sql_[at_] == close) {
        ++at_;
        continue;
      }
      return;
    }
  }

  std::string_view sql_;
  size_t at_ = 0;
};

bool isLifecycleWord(const std::string& word) {
  for (const auto lifecycle : kLifecycleWords) {
    if (word == lifecycle)
      return true;
  }
  return false;
}

// Calls visit(firstWord) for the first token of every statement of the batch (empty when that
// token is not a word). A CREATE TRIGGER statement runs to the ";" after its body's closing
// "END" (the statements inside the body are part of it), as SQLite splits batches.
template <typename Visit>
void forEachStatementStart(std::string_view sql, Visit&& visit) {
  Tokens tokens(sql);
  enum class State { Start, Normal, Create, Trigger, TriggerSemicolon, TriggerEnd };
  State state = State::Start;
  for (auto token = tokens.next(); token.kind != Tokens::Kind::End; token = tokens.next()) {
    const bool semicolon = token.kind == Tokens::Kind::Semicolon;
    switch (state) {
      case State::Start:
        if (semicolon)
          break;  // an empty statement
        visit(token.word);
        state = token.word == "CREATE" ? State::Create : State::Normal;
        break;
      case State::Normal:
        if (semicolon)
          state = State::Start;
        break;
      case State::Create:
        if (semicolon)
          state = State::Start;
        else if (token.word == "TRIGGER")
          state = State::Trigger;
        else if (token.word != "TEMP" && token.word != "TEMPORARY")
          state = State::Normal;
        break;
      case State::Trigger:
        if (semicolon)
          state = State::TriggerSemicolon;
        break;
      case State::TriggerSemicolon:
        if (token.word == "END")
          state = State::TriggerEnd;
        else if (!semicolon)
          state = State::Trigger;
        break;
      case State::TriggerEnd:
        state = semicolon ? State::Start : State::Trigger;
        break;
    }
  }
}

bool scanForLifecycle(std::string_view sql) {
  bool lifecycle = false;
  forEachStatementStart(
      sql, [&](const std::string& word) { lifecycle = lifecycle || isLifecycleWord(word); });
  return lifecycle;
}

struct ScopedSqlTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The answers for texts already scanned, per thread. The same few hundred statement texts run
// over and over with new parameters, and scanning each again took a tenth of a sale's time. Kept
// small: texts built on the fly (long IN lists) would otherwise pile up, and long batches (the
// schema) are rare and scanned each time.
constexpr size_t kKnownTextLimit = 2048;
constexpr size_t kKnownTextLength = 8192;

}  // namespace

bool isLifecycleSql(std::string_view sql) {
  thread_local std::unordered_map<std::string, bool, ScopedSqlTextHash, std::equal_to<>> known;
  if (const auto found = known.find(sql); found != known.end())
    return found->second;
  const bool lifecycle = scanForLifecycle(sql);
  if (sql.size() > kKnownTextLength)
    return lifecycle;
  if (known.size() >= kKnownTextLimit)
    known.clear();
  known.emplace(std::string(sql), lifecycle);
  return lifecycle;
}

bool isAllowedCheckPragma(std::string_view sql, const SqlParams& params) {
  if (!params.empty())
    return false;
  size_t at = 0;
  while (at < sql.size() && isSpace(sql[at]))
    ++at;
  if (upperWordAt(sql, at) != "PRAGMA")
    return false;
  const size_t afterPragma = at;
  while (at < sql.size() && isSpace(sql[at]))
    ++at;
  if (at == afterPragma)
    return false;
  const std::string name = upperWordAt(sql, at);
  bool known = false;
  for (const auto pragma : kCheckPragmas)
    known = known || name == pragma;
  if (!known)
    return false;
  while (at < sql.size() && isSpace(sql[at]))
    ++at;
  if (at < sql.size() && sql[at] == ';')
    ++at;
  while (at < sql.size() && isSpace(sql[at]))
    ++at;
  return at == sql.size();
}

void checkScopedSql(std::string_view sql) {
  if (isLifecycleSql(sql))
    throw DatabaseError(database_text::kScopedSqlRefused);
}

void checkPlainRead(std::string_view sql, const SqlParams& params) {
  if (!isAllowedCheckPragma(sql, params))
    checkScopedSql(sql);
}

}  // namespace kestrova::app
