// Removing the files a crash of an earlier host left in the data folder.
//
// Two kinds of file are the host's own and useless once no command is writing them:
// - scratch files of a copy (".<target>.<random hex>.tmp", see database_files.h), each a partial
//   or whole copy of a database;
// - a replacement's preserved file ("import-....previous") that is still a second name (hard
//   link) of a database in the folder: the database keeps its contents under its own name.
// Anything else stays, in particular a preserved file that is no second name of a database: it
// may be the only copy of a database a failed replacement kept (its message names it).
//
// Call only while holding the data folder for this process (data_folder_lock.h) and before any
// command writes there. Best effort: a file that cannot be examined or removed is left.
#pragma once

#include <filesystem>

namespace kestrova::host {

void removeCrashLeftovers(const std::filesystem::path& dataFolder);

}  // namespace kestrova::host
