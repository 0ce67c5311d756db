/*
 * Opens the database of settings, profiles and print attempts and tidies it on the way. Each open
 * creates missing tables, clears or deletes old rows, and turns submissions whose owner process
 * has died into unknown before the caller gets the store. Processes share the file, so recovery
 * repeats its conditions in SQL instead of relying on what it read before. A watermark in
 * user_version marks the leading attempts that are finished with, and later opens skip them.
 */
#include "host/printing/printing_store.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <system_error>
#include <vector>

#include "base/random.h"
#include "host/printing/printing_error.h"
#include "host/printing/process_identity.h"

namespace kestrova::host {
namespace {

constexpr const char* kFileName = "receipts-v1.sqlite";
constexpr int kBusyTimeoutMs = 5000;

// Runs on every open, so each statement must leave an existing database intact. The two partial
// unique indexes enforce the journal's rules: one original per scope and receipt, whatever its
// status, and one submitting attempt per printer.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS settings(scope TEXT PRIMARY KEY, revision TEXT NOT NULL, value "
    "TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS settings_history ON settings(created_at);"
    "CREATE TABLE IF NOT EXISTS profiles(scope TEXT PRIMARY KEY, configuration TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS attempts(id TEXT PRIMARY KEY, scope TEXT NOT NULL, receipt_id "
    "TEXT NOT NULL, purpose TEXT NOT NULL, status TEXT NOT NULL, printer_id TEXT NOT NULL, "
    "owner_pid INTEGER, payload TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);"
    "CREATE UNIQUE INDEX IF NOT EXISTS original_receipt ON attempts(scope,receipt_id) WHERE "
    "purpose='original';"
    "CREATE UNIQUE INDEX IF NOT EXISTS printer_submission ON attempts(printer_id) WHERE "
    "status='submitting';"
    "CREATE INDEX IF NOT EXISTS scope_history ON attempts(scope,created_at DESC,id DESC);";

// Operational job documents: finished ones go after 30 days, the rest lose their snapshot.
constexpr const char* kDeleteOldJobs =
    "DELETE FROM settings WHERE created_at<?1 AND scope LIKE '%:job:%' AND "
    "json_extract(value,'$.status') NOT IN ('submitting','unknown')";
// For a document without a snapshot member json_type gives NULL, so the condition is not true and
// the row is left alone, as is one whose snapshot is already null.
constexpr const char* kDropOldJobSnapshots =
    "UPDATE settings SET value=json_set(value,'$.snapshot',NULL) WHERE created_at<?1 AND scope "
    "LIKE '%:job:%' AND json_type(value,'$.snapshot') NOT IN ('null')";

// Attempt steps look only at rows after the watermark (?2) and only at rows that still need the
// change, so cleared rows are never rewritten.
constexpr const char* kExpireUnsent =
    "UPDATE attempts SET status='failed',payload=json_set(payload,'$.status','failed',"
    "'$.errorCode','printing.expired','$.document',NULL) WHERE rowid>?2 AND created_at<?1 AND "
    "status IN ('waiting','prepared')";
constexpr const char* kDropOldDocuments =
    "UPDATE attempts SET payload=json_set(payload,'$.document',NULL) WHERE rowid>?2 AND "
    "created_at<?1 AND status IN ('accepted','failed','unknown') AND "
    "json_type(payload,'$.document')<>'null'";
constexpr const char* kDeleteOldNonOriginals =
    "DELETE FROM attempts WHERE rowid>?2 AND purpose<>'original' AND created_at<?1 AND status IN "
    "('accepted','failed','unknown')";
// The first row after the watermark that is not yet settled (old and finished).
constexpr const char* kFirstUnsettled =
    "SELECT rowid FROM attempts WHERE rowid>?2 AND NOT (created_at<?1 AND status IN "
    "('accepted','failed','unknown')) ORDER BY rowid LIMIT 1";
constexpr const char* kLastSettled =
    "SELECT max(rowid) FROM attempts WHERE rowid>?1 AND (?2 IS NULL OR rowid<?2)";

constexpr const char* kSubmittingRows =
    "SELECT id,owner_pid,json_extract(payload,'$.hostOwnerStart') FROM attempts WHERE "
    "status='submitting' LIMIT 100";
// Checks status and owner again, since another process may have settled the row after it was read.
// IS also matches a NULL owner, where = would not.
constexpr const char* kMarkRecovered =
    "UPDATE attempts SET status='unknown',payload=json_set(json_remove(payload,'$.hostOwnerStart'),"
    "'$.status','unknown','$.errorCode','printing.outcome_unknown') WHERE id=?1 AND "
    "status='submitting' AND owner_pid IS ?2";

std::optional<std::string> optionalText(const StoreStatement& statement, int column) {
  if (statement.isNull(column))
    return std::nullopt;
  return statement.text(column);
}

}  // namespace

// Upper-case hex is refused so that one id has one spelling, both as a primary key and as a folder
// name.
bool isCanonicalAttemptId(std::string_view id) {
  return isUuidText(id) &&
         std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

PrintingStore PrintingStore::open(const std::filesystem::path& roamingData) {
  try {
    std::filesystem::path folder = folderUnder(roamingData);
    std::filesystem::create_directories(folder);
    auto connection = std::make_unique<StoreConnection>(folder / kFileName);
    // Set before the schema runs, since those statements may themselves have to wait for another
    // connection's lock.
    connection->setBusyTimeout(kBusyTimeoutMs);
    connection->execute(kSchema);
    PrintingStore store(std::move(folder), std::move(connection));
    store.runHousekeeping();
    return store;
  } catch (const PrintingError&) {
    throw;
  } catch (const std::exception&) {
    throw PrintingError(printing_code::kStorageFailed);
  }
}

std::optional<std::filesystem::path> PrintingStore::scratchFolder(
    std::string_view attemptId) const {
  if (!isCanonicalAttemptId(attemptId))
    return std::nullopt;
  return folder_ / std::string(attemptId);
}

void PrintingStore::runHousekeeping() {
  auto& db = *connection_;
  // One cut-off for every step, so the steps and the watermark agree on what "old" means.
  auto cutoffQuery = db.prepare("SELECT datetime('now','-30 days')");
  // SQLite gives this in the same UTC text form as CURRENT_TIMESTAMP, year first, so comparing the
  // strings compares the times.
  cutoffQuery.step();
  const std::string cutoff = cutoffQuery.text(0);

  db.prepare(kDeleteOldJobs).bind(1, cutoff).run();
  db.prepare(kDropOldJobSnapshots).bind(1, cutoff).run();
  // Comes before the attempt steps, so that an old interrupted row, now unknown, is cleaned up in
  // this same pass.
  recoverInterruptedSubmissions();

  StoreTransaction transaction(db);
  auto versionQuery = db.prepare("PRAGMA user_version");
  versionQuery.step();
  const int64_t watermark = versionQuery.integer(0);
  // The order matters: expiry first turns old unsent rows into failed ones, so the last step can
  // delete those that are not originals at once.
  for (const char* sql : {kExpireUnsent, kDropOldDocuments, kDeleteOldNonOriginals})
    db.prepare(sql).bind(1, cutoff).bind(2, watermark).run();

  // The watermark moves to the last row before the first unsettled one. With it at 10, rows 11 and
  // 12 settled and row 14 waiting, it becomes 12; with nothing unsettled it moves to the highest
  // row. If no row follows it, max() gives NULL and it stays.
  auto firstUnsettled = db.prepare(kFirstUnsettled);
  firstUnsettled.bind(1, cutoff).bind(2, watermark);
  auto lastSettled = db.prepare(kLastSettled);
  lastSettled.bind(1, watermark);
  if (firstUnsettled.step())
    lastSettled.bind(2, firstUnsettled.integer(0));
  else
    lastSettled.bindNull(2);
  lastSettled.step();
  if (!lastSettled.isNull(0)) {
    const int64_t settled = lastSettled.integer(0);
    // Every row up to `settled` is an original that is old, finished and cleared (the rest were
    // deleted above), and such a row never changes again. It stays, so new rows get higher ids.
    if (settled > watermark && settled <= INT_MAX)
      db.execute(("PRAGMA user_version=" + std::to_string(settled)).c_str());
  }
  transaction.commit();
}

void PrintingStore::recoverInterruptedSubmissions() {
  auto& db = *connection_;
  struct Row {
    std::string id;
    std::optional<int64_t> pid;
    std::optional<std::string> startToken;
  };
  // Dead rows are collected first and updated after the loop, so no row changes status under the
  // query that is reading them.
  std::vector<Row> dead;
  auto rows = db.prepare(kSubmittingRows);
  while (rows.step()) {
    Row row{rows.text(0), std::nullopt, optionalText(rows, 2)};
    if (!rows.isNull(1))
      row.pid = rows.integer(1);
    if (!ownerIsAlive(row.pid.value_or(0), row.startToken))
      dead.push_back(std::move(row));
  }

  std::vector<std::string> recovered;
  for (const auto& row : dead) {
    auto update = db.prepare(kMarkRecovered);
    update.bind(1, row.id);
    if (row.pid)
      update.bind(2, *row.pid);
    else
      update.bindNull(2);
    update.run();
    // No change means that the row was settled elsewhere in the meantime, so only the process that
    // marked it removes its scratch folder.
    if (db.changes() > 0)
      recovered.push_back(row.id);
  }
  for (const auto& id : recovered) {
    if (auto folder = scratchFolder(id))
      removeScratchFolder(*folder);
  }
}

void removeScratchFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // remove_all never follows a link: a link in place of the folder or inside it goes itself.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace kestrova::host
