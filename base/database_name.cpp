#include "base/database_name.h"

namespace kestrova {
namespace {

constexpr std::string_view kReservedEndings[] = {"-wal", "-shm", "-journal",
                                                 kPreservedDatabaseExtension};

bool sameLetters(std::string_view left, std::string_view right) {
  if (left.size() != right.size())
    return false;
  for (size_t index = 0; index < left.size(); ++index) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(left[index]) != lower(right[index]))
      return false;
  }
  return true;
}

}  // namespace

bool isHostDataFolderEntry(std::string_view name) {
  for (const std::string_view entry : kHostDataFolderEntries) {
    if (sameLetters(name, entry))
      return true;
  }
  return false;
}

bool isValidDatabaseName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (const std::string_view ending : kReservedEndings) {
    if (name.ends_with(ending))
      return false;
  }
  if (isHostDataFolderEntry(name))
    return false;
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '.' && c != '_')
      return false;
  }
  return true;
}

}  // namespace kestrova
