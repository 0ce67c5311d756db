/*
 * Stores journal drafts as JSON text, each under an id taken from the number range of
 * journal_entries. Saving first tries to update by sync id and reserves a new id only when no row
 * matched, so repeated saves keep the reservation. Saving and discarding check permission before
 * touching the database; listing and finding make no such check.
 */
#include "app/domain/ledger/manual_journal_drafts.h"

#include "app/domain/ledger/accountant_journals.h"

namespace kestrova::app {
namespace {

ManualJournalDraft draftFromRow(const Json& row) {
  return ManualJournalDraft{row.at("id").get<int64_t>(), row.at("sync_id").get<std::string>(),
                            Json::parse(row.at("body").get<std::string>()),
                            row.at("created_at").get<std::string>()};
}

// One more than every entry id handed out so far and every reserved draft id; the entries'
// counter moves to it so that AUTOINCREMENT never hands it out.
int64_t reserveEntryId(TransactionContext& tx) {
  // Drafts are counted too, since a reserved id has no row in journal_entries yet. With a counter
  // of 41, a highest entry of 40 and a highest draft of 43, the next id is 44. The coalesce calls
  // matter because SQLite's max() with several arguments is null as soon as one of them is.
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'journal_entries'), 0), "
      "coalesce((SELECT max(id) FROM journal_entries), 0), "
      "coalesce((SELECT max(id) FROM manual_journal_drafts), 0)) + 1 AS next");
  const int64_t id = row->at("next").get<int64_t>();
  const RunResult updated =
      tx.runAsync("UPDATE sqlite_sequence SET seq = ? WHERE name = 'journal_entries'", {id});
  // SQLite adds a table's sqlite_sequence row on its first AUTOINCREMENT insert, so the row may
  // not exist yet and has to be created here.
  if (updated.changes == 0)
    tx.runAsync("INSERT INTO sqlite_sequence (name, seq) VALUES ('journal_entries', ?)", {id});
  return id;
}

}  // namespace

ManualJournalDraft saveManualJournalDraft(TransactionContext& tx, std::string_view syncId,
                                          const Json& body, const DomainServices& services) {
  requirePermission(services, kAccountantJournalResource, "create");
  // The savepoint ties the counter change to the new draft: if the insert fails, the reservation
  // is undone as well.
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (!syncId.empty()) {
      const RunResult updated =
          scoped.runAsync("UPDATE manual_journal_drafts SET body = ? WHERE sync_id = ?",
                          {body.dump(), std::string(syncId)});
      // SQLite counts matched rows, so saving an unchanged body also ends here and reserves
      // nothing. The lookup can be dereferenced because the row was just updated.
      if (updated.changes > 0)
        return *findManualJournalDraft(scoped, syncId);
    }
    // A sync id that matched no draft is kept for the new row rather than replaced.
    const std::string id =
        syncId.empty() ? createSyncId("journal-draft", *services.clock) : std::string(syncId);
    scoped.runAsync("INSERT INTO manual_journal_drafts (id, sync_id, body) VALUES (?, ?, ?)",
                    {reserveEntryId(scoped), id, body.dump()});
    return *findManualJournalDraft(scoped, id);
  });
}

std::vector<ManualJournalDraft> listManualJournalDrafts(TransactionContext& tx) {
  std::vector<ManualJournalDraft> drafts;
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, body, created_at FROM manual_journal_drafts ORDER BY id DESC"))
    drafts.push_back(draftFromRow(row));
  return drafts;
}

std::optional<ManualJournalDraft> findManualJournalDraft(TransactionContext& tx,
                                                         std::string_view syncId) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT id, sync_id, body, created_at FROM manual_journal_drafts WHERE sync_id = ?",
      {std::string(syncId)});
  if (!row)
    return std::nullopt;
  return draftFromRow(*row);
}

bool discardManualJournalDraft(TransactionContext& tx, std::string_view syncId,
                               const DomainServices& services) {
  // Only the draft row goes. The counter is not moved back, so a discarded id can leave a gap in
  // the entry numbers.
  requirePermission(services, kAccountantJournalResource, "delete");
  return tx.runAsync("DELETE FROM manual_journal_drafts WHERE sync_id = ?", {std::string(syncId)})
             .changes > 0;
}

}  // namespace kestrova::app
