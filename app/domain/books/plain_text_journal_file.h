// Reading a plain-text journal from a file, its includes confined to the file's folder: a
// relative path without "..", no pattern, resolved through symlinks to a regular file inside the
// main file's folder; anything else is refused with the include's line. Thread-safe (reads
// files only).
#pragma once

#include <filesystem>

#include "app/domain/books/plain_text_journal.h"

namespace kestrova::app {

// The parsed journal; JournalFormatError for a fault in it or a refused include,
// std::runtime_error for a path that is missing, no regular file or unreadable.
PlainTextJournal readPlainTextJournalFile(const std::filesystem::path& file);

}  // namespace kestrova::app
