// Every folder and file the host creates belongs to its user alone.
//
// The data folders hold the books, the printing store, backups and secrets; with the usual mask
// (022) they would be readable by every local user. keepNewFilesPrivate() sets the process's file
// mode creation mask to 077, so that whatever the process creates from then on (folders made with
// std::filesystem, SQLite's database and side files, the printing store, spool folders) is 0700
// for folders and 0600 for files, without every module passing modes. Code that copies a file
// must still give the copy its mode itself (a copy takes the source's mode, not the mask).
//
// Called once at the start of the host (Host's constructor, and kestrova's main before anything
// touches a data folder). The mask is process-wide; calling again is harmless.
#pragma once

namespace kestrova::host {

void keepNewFilesPrivate();

}  // namespace kestrova::host
