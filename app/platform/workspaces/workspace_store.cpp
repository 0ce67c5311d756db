/*
 * Runs the registry operations one at a time under a single mutex, and sends those that replace
 * the active workspace through switchLocked, which makes the change while the page's database is
 * closed. The public methods take the mutex and the private helpers count on it being held,
 * because std::mutex cannot be locked twice by one thread. For the same reason a hook must not
 * call back into this store.
 */
#include "app/platform/workspaces/workspace_store.h"

#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {

WorkspaceStore::WorkspaceStore(AccountRegistry& registry, DatabaseRuntime& runtime,
                               WorkspaceStoreHooks hooks)
    : registry_(registry), runtime_(runtime), hooks_(std::move(hooks)) {}

// Both callers are inside withClosedDatabaseMaintenance, and any new caller has to be as well.
void WorkspaceStore::recoverIfPending(const AccountProfile& profile) {
  if (hooks_.recoverStandaloneReset &&
      hasPendingStandaloneReset(registry_.localStorage(), profile.id))
    hooks_.recoverStandaloneReset(profile);
}

void WorkspaceStore::reloadAuth() {
  if (hooks_.reloadAuthState)
    hooks_.reloadAuthState();
}

void WorkspaceStore::initialize() {
  std::lock_guard lock(mutex_);
  registry_.initializeAccountRegistry();
  const AccountProfile active = registry_.requireStoredActiveAccountProfile();
  // Tested here as well as in recoverIfPending so that a start with nothing to recover does not
  // close the database.
  if (hooks_.recoverStandaloneReset &&
      hasPendingStandaloneReset(registry_.localStorage(), active.id))
    runtime_.withClosedDatabaseMaintenance([&] { recoverIfPending(active); });
  initialized_ = true;
}

// Changes the active workspace inside closed-database maintenance: caches cleared, the change
// made, a pending reset of the new workspace recovered; then the auth state follows.
void WorkspaceStore::switchLocked(const std::function<AccountProfile()>& change) {
  runtime_.withClosedDatabaseMaintenance([&] {
    if (hooks_.clearQueryCaches)
      hooks_.clearQueryCaches();
    // change() is evaluated first, so the recovery gets the profile that has just become active,
    // before the maintenance ends.
    recoverIfPending(change());
  });
  // Reached only when the maintenance call returns normally; the mutex is still held.
  reloadAuth();
}

AccountProfile WorkspaceStore::createDraftAccount(const DraftAccountOptions& options,
                                                  bool makeActive) {
  std::lock_guard lock(mutex_);
  AccountProfile profile = registry_.createDraftAccountProfile(options);
  // The draft is already stored at this point, so a failing switch does not take it back here. The
  // assignment refreshes profile with what the switch returned.
  if (makeActive)
    switchLocked([&] { return profile = registry_.switchStoredActiveAccount(profile.id); });
  return profile;
}

AccountProfile WorkspaceStore::switchAccount(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Checked before maintenance so that an unknown id does not close the open database.
  if (!registry_.findAccountProfile(id))
    throw AccountRegistryError(account_text::kAccountNotFound);
  AccountProfile profile;
  switchLocked([&] { return profile = registry_.switchStoredActiveAccount(id); });
  return profile;
}

AccountProfile WorkspaceStore::ensureBusinessAccount(int64_t businessId, const std::string& label,
                                                     const std::string& installId) {
  std::lock_guard lock(mutex_);
  return registry_.ensureBusinessAccountProfile(businessId, label, installId);
}

AccountProfile WorkspaceStore::renameAccount(const std::string& id, const std::string& label) {
  std::lock_guard lock(mutex_);
  AccountProfileChange change;
  change.label = label;
  return registry_.updateStoredAccountProfile(id, change);
}

void WorkspaceStore::deleteDraftAccount(const std::string& id) {
  std::lock_guard lock(mutex_);
  registry_.deleteStoredDraftAccount(id);
}

std::vector<AccountProfile> WorkspaceStore::removeDeletedBusinesses(
    const std::vector<int64_t>& businessIds) {
  std::lock_guard lock(mutex_);
  const auto active = registry_.activeAccountProfile();
  // A workspace without a businessId never matches. With business 7 active, the ids 3 and 7 need a
  // switch, while 3 alone is removed without closing the database.
  const bool activeGoes =
      active && active->businessId &&
      std::find(businessIds.begin(), businessIds.end(), *active->businessId) != businessIds.end();
  if (!activeGoes)
    return registry_.removeDeletedBusinessProfiles(businessIds);
  std::vector<AccountProfile> removed;
  switchLocked([&] {
    removed = registry_.removeDeletedBusinessProfiles(businessIds);
    // Asked again after the removal, since the profile read into active above is among the removed
    // ones.
    return registry_.requireStoredActiveAccountProfile();
  });
  return removed;
}

AccountProfile WorkspaceStore::markActiveAccountActivated() {
  std::lock_guard lock(mutex_);
  return registry_.markAccountActivated(registry_.requireStoredActiveAccountProfile().id);
}

WorkspaceStore::View WorkspaceStore::view() const {
  std::lock_guard lock(mutex_);
  View view;
  view.profiles = registry_.listAccountProfiles();
  view.activeAccountId = registry_.activeAccountId();
  view.initialized = initialized_;
  return view;
}

}  // namespace kestrova::app
