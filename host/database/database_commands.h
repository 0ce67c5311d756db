// The database commands of the command surface: their names, where they run, and how their
// records are read (exact member names; see host/core/request.h).
//
// Statement, lease and reset bodies run on the worker pool; the dialog-driven export and import
// and the replacement run inline on the dispatching thread. The commands share one DatabaseHost
// (kept alive by the commands themselves).
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "host/core/command.h"
#include "host/core/file_dialogs.h"

namespace kestrova::host {

class DatabaseHost;
class DatabaseFiles;

std::vector<Command> databaseCommands(std::shared_ptr<DatabaseHost> host);

// Commands over a new DatabaseHost for the data folder (the roaming data folder of the host).
std::vector<Command> databaseCommands(const std::filesystem::path& dataFolder,
                                      std::shared_ptr<FileDialogs> dialogs,
                                      std::shared_ptr<DatabaseFiles> files = nullptr);

}  // namespace kestrova::host
