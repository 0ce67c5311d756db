// The rule for workspace database names, shared by the host (which owns the files) and the
// business core and command line (which refuse a bad name before asking the host).
//
// A name is a plain file name in the data folder: letters, digits, '-', '.', '_'; not empty, not
// starting with '.', no "..". Names ending like the files that live beside a database (SQLite's
// "-wal", "-shm", "-journal", and the ".previous" name a replacement keeps the old file under) are
// refused: such a database would share them with another one.
#pragma once

#include <string_view>

namespace kestrova {

// The extension of the name a replacement keeps the old database file under.
inline constexpr std::string_view kPreservedDatabaseExtension = ".previous";

bool isValidDatabaseName(std::string_view name);

}  // namespace kestrova
