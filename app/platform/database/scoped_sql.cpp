#include "app/platform/database/scoped_sql.h"

#include <array>
#include <cctype>
#include <string>

#include "app/platform/database/database_errors.h"

namespace kestrova::app {
namespace {

constexpr std::array<std::string_view, 10> kLifecycleWords = {
    "BEGIN",   "COMMIT", "END",    "ROLLBACK", "SAVEPOINT",
    "RELEASE", "ATTACH", "DETACH", "VACUUM",   "PRAGMA"};

constexpr std::array<std::string_view, 3> kCheckPragmas = {"INTEGRITY_CHECK", "QUICK_CHECK",
                                                           "FOREIGN_KEY_CHECK"};

bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The offset of the first character that is neither white space nor inside a comment.
size_t skipSpaceAndComments(std::string_view sql, size_t at) {
  while (at < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[at]))) {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      const size_t end = sql.find('\n', at);
      at = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(at, 2) == "/*") {
      const size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

std::string upperWordAt(std::string_view sql, size_t& at) {
  std::string word;
  while (at < sql.size() && isWordChar(sql[at]))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++]))));
  return word;
}

}  // namespace

bool isLifecycleSql(std::string_view sql) {
  size_t at = skipSpaceAndComments(sql, 0);
  const std::string word = upperWordAt(sql, at);
  for (const auto lifecycle : kLifecycleWords) {
    if (word == lifecycle)
      return true;
  }
  return false;
}

bool isAllowedCheckPragma(std::string_view sql, const SqlParams& params) {
  if (!params.empty())
    return false;
  size_t at = 0;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
    ++at;
  if (upperWordAt(sql, at) != "PRAGMA")
    return false;
  const size_t afterPragma = at;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
    ++at;
  if (at == afterPragma)
    return false;
  const std::string name = upperWordAt(sql, at);
  bool known = false;
  for (const auto pragma : kCheckPragmas)
    known = known || name == pragma;
  if (!known)
    return false;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
    ++at;
  if (at < sql.size() && sql[at] == ';')
    ++at;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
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
