#include "app/domain/books/plain_text_journal_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrova::app {
namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (inner == path.end() || *inner != *outer)
      return false;
  }
  return true;
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("cannot read " + file.string());
  return text.str();
}

}  // namespace

PlainTextJournal readPlainTextJournalFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error))
    throw std::runtime_error("cannot read " + file.string() + ": no such file");
  if (!std::filesystem::is_regular_file(file, error))
    throw std::runtime_error(file.string() + " is no journal file (not a regular file)");
  const std::filesystem::path main = std::filesystem::canonical(file, error);
  if (error)
    throw std::runtime_error("cannot read " + file.string());
  const std::filesystem::path folder = main.parent_path();
  const JournalIncludeReader reader = [folder, main](const std::string& from,
                                                     const std::string& target) {
    const std::filesystem::path written(target);
    if (written.is_absolute())
      throw JournalFormatError(0, "an absolute path is not followed");
    for (const auto& part : written) {
      if (part == "..")
        throw JournalFormatError(0, "a path with .. is not followed");
    }
    if (target.find_first_of("*?[{~") != std::string::npos)
      throw JournalFormatError(0, "patterns are not followed; name one file");
    const std::filesystem::path base = (from.empty() ? main : folder / from).parent_path();
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::canonical(base / written, failure);
    if (failure)
      throw JournalFormatError(0, "no such file");
    if (!isInside(resolved, folder))
      throw JournalFormatError(0, "it lies outside the journal's folder");
    if (!std::filesystem::is_regular_file(resolved, failure))
      throw JournalFormatError(0, "it is no file");
    try {
      // The main file's name is empty, as the parser names it.
      return std::pair{
          resolved == main ? std::string() : resolved.lexically_relative(folder).string(),
          readText(resolved)};
    } catch (const std::runtime_error&) {
      throw JournalFormatError(0, "it cannot be read");
    }
  };
  return parsePlainTextJournal(readText(file), reader);
}

}  // namespace kestrova::app
