/*
 * Exports the active workspace's database and imports a chosen backup into it, with the host doing
 * the file work through bridge commands. An import prepares the data under a staging name: the
 * copy is checked, migrated, cleared of its old workspace's state and closed before it is swapped
 * in. The business link is tested before the picker and again during the replacement, since it can
 * change in between. Failures go to the event hook and are then rethrown.
 */
#include "app/platform/database/backup.h"

#include <cctype>

#include "app/platform/database/database_errors.h"
#include "app/platform/database/sql_helpers.h"

namespace kestrova::app {
namespace {

// Tables emptied in an imported copy (its links to the server and its local history of them).
constexpr const char* kEmptiedTables[] = {
    "sync_outbox",  "sync_applied_operations", "sync_state",
    "sync_runtime", "business_context_state",  "ai_knowledge_index_state"};
// These get a new row holding only id 1, so their other columns must be able to do without a
// value. Each name must stay in kEmptiedTables too, or the insert would meet the old row.
constexpr const char* kFreshSingletons[] = {"sync_state", "sync_runtime", "business_context_state"};
// Point-of-sale work in progress that belongs to the workspace it is restored into.
constexpr const char* kWorkspaceOwnedTables[] = {"pos_carts", "pos_return_drafts"};
constexpr const char* kActivityTables[] = {"activity_events", "audit_event_receipts",
                                           "audit_event_delivery_attempts", "audit_sync_state"};

bool hasText(const Json& value) {
  return value.is_string() && !value.get<std::string>().empty();
}

// True when the database (or the hook) says the workspace is linked to a business.
bool linkedToBusiness(SqlExecutor& database, const DatabaseRuntimeHooks& hooks) {
  if (hooks.workspaceLinkedToBusiness && hooks.workspaceLinkedToBusiness())
    return true;
  // A missing table or row counts as no link, not as an error. Either the state or a non-empty
  // business id is enough to count as linked.
  if (tableExists(database, "business_context_state")) {
    const auto row =
        database.getFirstAsync("SELECT mode, business_id FROM business_context_state WHERE id = 1");
    if (row &&
        (row->value("mode", Json()) == "business" || hasText(row->value("business_id", Json()))))
      return true;
  }
  if (tableExists(database, "sync_state")) {
    const auto row =
        database.getFirstAsync("SELECT enabled, business_id FROM sync_state WHERE id = 1");
    if (row &&
        (sqlTruthy(row->value("enabled", Json())) || hasText(row->value("business_id", Json()))))
      return true;
  }
  return false;
}

void requireDisconnected(SqlExecutor& database, const DatabaseRuntime& runtime) {
  const auto profile = runtime.activeProfile();
  if (profile && profile->businessId)
    throw BackupImportRequiresDisconnectedWorkspaceError();
  if (linkedToBusiness(database, runtime.hooks()))
    throw BackupImportRequiresDisconnectedWorkspaceError();
}

void recordEvent(const DatabaseRuntimeHooks& hooks, const std::string& name,
                 const std::string& level, const std::string& message) {
  if (hooks.recordEvent) {
    hooks.recordEvent(
        Json{{"name", name}, {"category", "db"}, {"level", level}, {"message", message}});
  }
}

std::string errorText(std::exception_ptr error) {
  // The rethrow needs a non-null pointer; both callers pass one taken inside a catch block.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

Json invokeBackup(DatabaseRuntime& runtime, const std::string& command, const Json& record) {
  if (!runtime.client().bridge())
    throw DatabaseError(database_text::kBackupBridgeUnavailable);
  return runtime.client().invoke(command, record);
}

void resetImportedRecords(SqlDatabase& database, const DatabaseRuntimeHooks& hooks,
                          const std::optional<std::string>& accountId) {
  // The hook runs first, while the sync, context and activity rows are still there to read.
  if (hooks.prepareImportedRecords)
    hooks.prepareImportedRecords(database, accountId);
  // Table names cannot be bound as SQL parameters, so they are joined into the text; they come
  // only from the constants above.
  for (const char* table : kEmptiedTables) {
    if (tableExists(database, table))
      database.runAsync(std::string("DELETE FROM ") + table);
  }
  for (const char* table : kFreshSingletons) {
    if (tableExists(database, table))
      database.runAsync(std::string("INSERT INTO ") + table + " (id) VALUES (1)");
  }
  if (tableExists(database, "record_attachments")) {
    // Attachments that are not archived are queued for upload again; archived ones keep their
    // pending value.
    database.runAsync(
        "UPDATE record_attachments SET uploaded = 0, "
        "pending = CASE WHEN archived_at IS NULL THEN 1 ELSE pending END");
  }
  if (tableExists(database, "local_image_assets")) {
    database.runAsync(
        "UPDATE local_image_assets SET remote_updated_at = NULL, canonical_content_sha256 = NULL, "
        "upload_status = CASE WHEN archived_at IS NULL THEN 'pending' ELSE 'delete_pending' END, "
        "last_error = NULL");
  }
  // Without an account id the rows keep the account they came with.
  for (const char* table : kWorkspaceOwnedTables) {
    if (accountId && tableExists(database, table))
      database.runAsync(std::string("UPDATE ") + table + " SET account_id = ?", {Json(*accountId)});
  }
  for (const char* table : kActivityTables) {
    if (tableExists(database, table))
      database.runAsync(std::string("DELETE FROM ") + table);
  }
}

}  // namespace

std::string backupFileName(const std::string& workspaceLabel, int64_t nowMillis) {
  std::string slug;
  // A run of other characters becomes one dash, written only before the next letter or digit, so
  // the slug neither starts nor ends with one: " My Shop (2) " gives "my-shop-2".
  bool pendingDash = false;
  for (const char raw : workspaceLabel) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pendingDash && !slug.empty())
        slug.push_back('-');
      pendingDash = false;
      slug.push_back(c);
    } else {
      pendingDash = true;
    }
  }
  // A label without ASCII letters or digits would otherwise leave two dashes in a row in the name.
  if (slug.empty())
    slug = "account";
  std::string time = isoInstant(nowMillis);
  // Windows does not allow a colon in file names.
  for (char& c : time) {
    if (c == ':')
      c = '-';
  }
  return "kestrova-business-backup-" + slug + "-" + time + ".db";
}

std::optional<std::string> exportDatabaseBackup(DatabaseRuntime& runtime, const Clock& clock) {
  const auto profile = runtime.activeProfile();
  if (!profile)
    throw DatabaseError(database_text::kActiveAccountMissing);
  const std::string suggested = backupFileName(profile->label, clock.nowMillis());
  std::optional<std::string> path;
  try {
    runtime.withDatabaseMaintenance([&](DesktopDatabaseHandle& database) {
      // Compared inside maintenance, because the active workspace may have changed while this call
      // waited for its turn.
      if (runtime.getActiveDatabaseName() != database.databaseName())
        throw DatabaseError(database_text::kWorkspaceChangedBeforeExport);
      const Json answer = invokeBackup(
          runtime, "desktop_sqlite_export_backup",
          Json{{"databaseName", database.databaseName()}, {"suggestedFileName", suggested}});
      // An answer without a text path leaves path empty, which is treated as a cancelled dialog:
      // no event and no error.
      const auto answered = answer.is_object() ? answer.find("path") : answer.end();
      if (answered != answer.end() && answered->is_string())
        path = answered->get<std::string>();
    });
  } catch (...) {
    recordEvent(runtime.hooks(), "database_backup_export_failed", "error",
                errorText(std::current_exception()));
    throw;
  }
  if (path)
    recordEvent(runtime.hooks(), "database_backup_exported", "info", "Database backup exported");
  return path;
}

void prepareImportedDatabase(SqlDatabase& database, const DatabaseRuntimeHooks& hooks,
                             const std::optional<std::string>& accountId,
                             const std::function<void(SqlDatabase&)>& auditEvent) {
  // The order matters: migrations need a readable file, and relationships are checked on the
  // migrated schema. SQLite reports a sound database as a single row "ok", so the first row
  // decides.
  const auto integrity = database.getFirstAsync("PRAGMA integrity_check");
  if (!integrity || integrity->value("integrity_check", Json()) != "ok")
    throw DatabaseError(database_text::kIntegrityCheckFailed);
  if (hooks.runMigrations)
    hooks.runMigrations(database, MigrationOptions{});
  if (!database.getAllAsync("PRAGMA foreign_key_check").empty())
    throw DatabaseError(database_text::kBrokenRelationships);
  // The migrations ran before this point, so a rollback undoes only the resets and the audit
  // event.
  database.execAsync("BEGIN");
  try {
    resetImportedRecords(database, hooks, accountId);
    // Written after the activity tables were emptied, so that the record survives, and before
    // COMMIT, so that a failing audit also undoes the resets.
    if (auditEvent)
      auditEvent(database);
    database.execAsync("COMMIT");
  } catch (...) {
    // A failed rollback is swallowed so that the rethrow below still carries the first error.
    try {
      database.execAsync("ROLLBACK");
    } catch (...) {
      // the staging copy is thrown away by the caller's reset either way
    }
    throw;
  }
}

bool importDatabaseBackupFromPicker(DatabaseRuntime& runtime, const Clock& clock,
                                    const std::function<void(SqlDatabase&)>& auditEvent) {
  const auto profile = runtime.activeProfile();
  if (!profile)
    throw DatabaseError(database_text::kActiveAccountMissing);
  const std::string name = profile->databaseName;
  const std::string staging = "import-" + std::to_string(clock.nowMillis()) + "-" + name;
  // Swallows its own failure, so that cleanup neither hides the error being handled nor turns a
  // finished import into a failed one.
  const auto resetStaging = [&] {
    try {
      invokeBackup(runtime, "desktop_sqlite_reset", Json{{"databaseName", staging}});
    } catch (...) {
      // a leftover staging file is harmless; the next import uses a new name
    }
  };
  bool imported = false;
  try {
    // The database's own state decides whether it is linked; read it before any dialog.
    requireDisconnected(runtime.sqlFor(nullptr), runtime);
    const Json answer =
        invokeBackup(runtime, "desktop_sqlite_import_backup", Json{{"databaseName", staging}});
    const auto copied = answer.is_object() ? answer.find("imported") : answer.end();
    // Anything but a boolean true counts as cancelled; the staging name is still reset below.
    if (copied != answer.end() && copied->is_boolean() && copied->get<bool>()) {
      auto stagingDatabase = runtime.client().openDesktopDatabaseAsync(staging);
      try {
        prepareImportedDatabase(*stagingDatabase, runtime.hooks(), profile->accountId, auditEvent);
      } catch (...) {
        // Closed before the outer handler resets the staging name; an error from closing is
        // dropped in favour of the first one.
        try {
          stagingDatabase->closeAsync();
        } catch (...) {
        }
        throw;
      }
      // The handle must be closed before the host replaces the live database from this copy.
      stagingDatabase->closeAsync();
      // The user may have switched workspaces while the picker was open, and the swap would then
      // hit a database that is no longer active.
      if (runtime.getActiveDatabaseName() != name)
        throw DatabaseError(database_text::kWorkspaceChangedDuringImport);
      runtime.replaceDatabaseWithMaintenance(
          name,
          [&] {
            invokeBackup(runtime, "desktop_sqlite_replace_from_staged",
                         Json{{"databaseName", name}, {"stagingName", staging}});
          },
          [&](DesktopDatabaseHandle& database) { requireDisconnected(database, runtime); });
      // If reopening fails, the import is recorded as failed although the replacement has already
      // returned.
      runtime.getDatabase();
      imported = true;
    }
  } catch (...) {
    const auto failure = std::current_exception();
    resetStaging();
    recordEvent(runtime.hooks(), "database_backup_import_failed", "error", errorText(failure));
    std::rethrow_exception(failure);
  }
  resetStaging();
  if (imported)
    recordEvent(runtime.hooks(), "database_backup_imported", "info", "Database backup imported");
  return imported;
}

}  // namespace kestrova::app
