/*
 * Refuses a name at the first failed check: dots, then reserved endings, then characters.
 */
#include "base/database_name.h"

namespace kestrova {
namespace {

constexpr std::string_view kReservedEndings[] = {"-wal", "-shm", "-journal",
                                                 kPreservedDatabaseExtension};

}  // namespace

bool isValidDatabaseName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (const std::string_view ending : kReservedEndings) {
    // "shop.db-wal", for instance, is where SQLite keeps the write-ahead log of "shop.db".
    if (name.ends_with(ending))
      return false;
  }
  // Path separators and non-ASCII bytes fail here too.
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '.' && c != '_')
      return false;
  }
  return true;
}

}  // namespace kestrova
