/*
 * Opens the file before the coordinator is built, and names the workspace by the bare file name.
 */
#include "app/platform/database/direct_database.h"

namespace kestrova::app {

DirectDatabase::DirectDatabase(const std::filesystem::path& file, ErrorReporter reportError)
    : connection_(std::make_unique<DirectSqliteConnection>(file)),
      identity_{"direct", file.filename().string()},
      coordinator_(std::move(reportError)) {}

}  // namespace kestrova::app
