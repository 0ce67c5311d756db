// Backup export and import of the active workspace's database.
//
// exportDatabaseBackup: in maintenance with the database open, asks the host to save a copy
// (desktop_sqlite_export_backup, which shows the save dialog) under the suggested name
// "kestrova-business-backup-<label>-<time>.db"; answers the saved path, nullopt when cancelled.
//
// importDatabaseBackupFromPicker: refuses a workspace linked to a business before any dialog
// (BackupImportRequiresDisconnectedWorkspaceError); imports the chosen file into a fresh staging
// database "import-<ms>-<name>" (the host shows the picker and checks the file), prepares the
// staging copy (integrity check, migrations, relationship check, then in one transaction the
// resets of an imported workspace and the audit event), checks again, swaps it in through
// replaceDatabaseWithMaintenance and reopens; the staging name is always reset afterwards.
// Answers false when the user cancelled.
//
// Events: database_backup_exported / database_backup_imported (category db, level info);
// failures are recorded as database_backup_export_failed / database_backup_import_failed and
// raised. Without a host bridge both fail with "Desktop backup bridge is not available in this
// runtime.".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/platform/database/database_runtime.h"

namespace kestrova::app {

// "kestrova-business-backup-" + label slug + "-" + ISO time with ":" → "-" + ".db".
std::string backupFileName(const std::string& workspaceLabel, int64_t nowMillis);

std::optional<std::string> exportDatabaseBackup(DatabaseRuntime& runtime, const Clock& clock);

// auditEvent appends the audit record of the import to the prepared database.
bool importDatabaseBackupFromPicker(DatabaseRuntime& runtime, const Clock& clock,
                                    const std::function<void(SqlDatabase&)>& auditEvent = {});

// The preparation of an imported (staging) database, on its own unleased handle.
void prepareImportedDatabase(SqlDatabase& database, const DatabaseRuntimeHooks& hooks,
                             const std::optional<std::string>& accountId,
                             const std::function<void(SqlDatabase&)>& auditEvent);

}  // namespace kestrova::app
