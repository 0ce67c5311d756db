// The rule for workspace database names, shared by the host (which owns the files) and the
// business core and command line (which refuse a bad name before asking the host).
//
// A name is a plain file name in the data folder: letters, digits, '-', '.', '_'; not empty, not
// starting with '.', no "..". Names ending like the files that live beside a database (SQLite's
// "-wal", "-shm", "-journal", and the ".previous" name a replacement keeps the old file under) are
// refused: such a database would share them with another one. So are the names of the host's own
// folders in the data folder, in any mix of capitals (a file system may not tell them apart): a
// database file there would take the place of the printing store or the secrets.
#pragma once

#include <string_view>

namespace kestrova {

// The extension of the name a replacement keeps the old database file under.
inline constexpr std::string_view kPreservedDatabaseExtension = ".previous";

// The entries the host keeps in the data folder beside the databases: the printing store's
// folder, the file credential store's folder, and the name kept for a folder of backups.
inline constexpr std::string_view kHostDataFolderEntries[] = {"printing", "secure-storage",
                                                              "backups"};

// True when name is one of them, capitals aside.
bool isHostDataFolderEntry(std::string_view name);

bool isValidDatabaseName(std::string_view name);

}  // namespace kestrova
