// Every fixed text of the database commands, in one place. Texts ending in ": " are prefixes
// followed by the underlying error text.
#pragma once

namespace kestrova::host::database_messages {

// Names, paths and the data folder.
inline constexpr const char* kInvalidName = "Invalid database name.";
// A prefix needs a std::string on one side of the + when the reason is a literal too, so
// resolveDatabasePath wraps this one before adding the text for an empty folder path.
inline constexpr const char* kResolveDataDirectory = "Unable to resolve desktop data directory: ";
inline constexpr const char* kNoDataDirectory = "Unable to resolve desktop data directory.";
inline constexpr const char* kCreateDataDirectory = "Unable to create desktop data directory: ";
inline constexpr const char* kCheckDatabase = "Unable to check desktop database: ";
inline constexpr const char* kPathNotFile = "Desktop database path is not a file.";

// State and locks.
inline constexpr const char* kLockPoisoned = "Desktop database lock is poisoned.";
// withRecoveryLog throws this as a CommandError, so on its way out through withDatabases it counts
// as a planned rejection and the database lock stays usable.
inline constexpr const char* kRecoveryLockPoisoned = "Desktop recovery lock is poisoned.";
inline constexpr const char* kNotOpen = "Desktop database is not open.";
// Also the answer to a caller who sends no credentials, or wrong ones, for a leased entry, and to
// an acquire whose request id or epoch differs from the holder's.
inline constexpr const char* kLeasedByAnother = "Desktop database is leased by another operation.";
// The opposite case: credentials were sent but the entry has no lease. recoverLease uses it too,
// when the database is gone, the generation differs or the token is neither held nor last
// released.
inline constexpr const char* kLeaseExpired = "Desktop database lease is expired or released.";
// An open transaction blocks granting a lease, releasing one and an ordinary close. recoverLease
// closes without this check.
inline constexpr const char* kOpenTransaction = "Desktop database has an open SQL transaction.";

// Opening, closing and statements.
inline constexpr const char* kOpenFailed = "Unable to open desktop database: ";
inline constexpr const char* kInitializeFailed = "Unable to initialize desktop database: ";
// Followed by the text that the connection's close() returned; the entry is then still in the map.
inline constexpr const char* kCloseFailed = "Unable to close desktop database: ";
inline constexpr const char* kExecFailed = "Desktop SQLite exec failed: ";
inline constexpr const char* kRunFailed = "Desktop SQLite run failed: ";
inline constexpr const char* kQueryPrepareFailed = "Desktop SQLite query prepare failed: ";
inline constexpr const char* kQueryFailed = "Desktop SQLite query failed: ";
inline constexpr const char* kColumnReadFailed = "Desktop SQLite column read failed: ";
inline constexpr const char* kRowReadFailed = "Desktop SQLite row read failed: ";
inline constexpr const char* kParametersNotScalar = "SQLite parameters must be scalar values.";

// Leases.
inline constexpr const char* kLeaseStale = "Desktop database lease request is stale or invalid.";
// Thrown when the next epoch has reached the largest 64-bit value, where adding one would wrap to
// 0 and make old epochs usable again.
inline constexpr const char* kEpochExhausted = "Desktop database lease epoch exhausted.";
// Covers an empty id and one longer than 128 bytes, and is thrown before the database lock is
// taken.
inline constexpr const char* kInvalidRecoveryId = "Invalid recovery request identity.";

// Backups, reset and replacement.
inline constexpr const char* kExportCheckpoint =
    "Unable to checkpoint desktop database before export: ";
inline constexpr const char* kResolveSelectedPath = "Unable to resolve selected file path: ";
inline constexpr const char* kSaveBackupTo = "Unable to save desktop backup to ";
inline constexpr const char* kTargetInUse = "the file is in use by the desktop host";
inline constexpr const char* kReadBackup = "Unable to read selected backup: ";
inline constexpr const char* kNotSqliteBackup = "Selected file is not a valid SQLite backup.";
inline constexpr const char* kOpenBackup = "Unable to open selected backup: ";
inline constexpr const char* kInspectBackup = "Unable to inspect selected backup: ";
inline constexpr const char* kNotOurBackup = "Selected file is not a Kestrova Business backup.";
inline constexpr const char* kBackupIntegrityFailed =
    "Selected backup failed its database integrity check.";
inline constexpr const char* kBackupBrokenRelationships =
    "Selected backup contains broken record relationships.";
inline constexpr const char* kRemoveSidecar = "Unable to remove stale SQLite sidecar ";
inline constexpr const char* kReplaceDatabase = "Unable to replace desktop database ";
// Differs from kReplaceDatabase just in the colon, so the two are easily swapped: this one takes a
// reason directly, the other continues the sentence first.
inline constexpr const char* kResetDatabase = "Unable to replace desktop database: ";
inline constexpr const char* kReopenImported = "Unable to reopen imported desktop database: ";
inline constexpr const char* kInitializeImported =
    "Unable to initialize imported desktop database: ";
inline constexpr const char* kInvalidReplacement = "Invalid staged database replacement.";
inline constexpr const char* kPrepareReplacement = "Unable to prepare database replacement: ";
inline constexpr const char* kCheckpointReplacement = "Unable to checkpoint database replacement: ";
inline constexpr const char* kReplacementBusy = "Database is busy; try importing again.";
inline constexpr const char* kPreserveCurrent = "Unable to preserve current database: ";
inline constexpr const char* kReplaceFailed = "Unable to replace database: ";
inline constexpr const char* kImportFailed = "Import failed: ";
// Joins two parts: it starts with a space and a semicolon to follow an earlier failure text, and
// ends in a space for the location.
inline constexpr const char* kOriginalRetainedAt = " ; original database retained at ";

// The data folder belongs to one host process at a time.
inline constexpr const char* kDataFolderInUse =
    "Desktop data folder is in use by another process: ";

}  // namespace kestrova::host::database_messages
