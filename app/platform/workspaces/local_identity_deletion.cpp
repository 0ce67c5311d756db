/*
 * Removes what a deleted person or deleted workspaces leave behind locally. deleteLocalIdentity
 * works inside closed-database maintenance in a fixed order: query caches, then for each deleted
 * workspace its media, database and reset record, then the person's name in the remaining
 * databases of their businesses, and local-storage keys last. Keys are chosen by one predicate,
 * keyOfDeletion, which localIdentityKeys applies to every stored key, so a listing and a real
 * deletion pick the same ones.
 */
#include "app/platform/workspaces/local_identity_deletion.h"

#include <algorithm>
#include <set>

#include "app/platform/database/database_errors.h"
#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {
namespace {

// Each prefix ends in a colon, so a scope can be appended directly. A prefix added here is matched
// for persons and workspaces alike, since both go through inScope.
constexpr const char* kScopedPrefixes[] = {
    "user-interface:v1:",        "workspace-navigation:v2:",        "workspace-commands:v1:",
    "resource-presentation:v1:", "resource-guidance-dismissed:v1:", "resource-guidance:v1:"};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A key of a scoped prefix matches a scope when it is prefix + scope or starts with
// prefix + scope + ":".
bool inScope(const std::string& key, const std::string& scope) {
  for (const char* prefix : kScopedPrefixes) {
    // The key must end after the scope or continue with a colon, which keeps ids apart that share
    // leading digits: scope "user:7" matches "user-interface:v1:user:7" and
    // "user-interface:v1:user:7:12", but not "user-interface:v1:user:71".
    const std::string base = prefix + scope;
    if (key == base || startsWith(key, base + ":"))
      return true;
  }
  return false;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string businessOf(const AccountProfile& profile) {
  return profile.businessId ? std::to_string(*profile.businessId) : std::string();
}

bool keyOfDeletion(const std::string& key, const LocalIdentityDeletion& deletion) {
  if (deletion.personId) {
    const std::string person = std::to_string(*deletion.personId);
    const std::string scope = "user:" + person;
    if (key == "personal-profile.account." + scope || key == "user-details:v1:" + scope ||
        inScope(key, scope))
      return true;
    // The person id sits inside these keys rather than at the end, so it is searched with its
    // delimiters: ":person-7:" is not found in a key holding ":person-71:".
    if (startsWith(key, "ai.foreground.v2:") && contains(key, ":person-" + person + ":"))
      return true;
    std::vector<int64_t> businesses = deletion.personBusinessIds;
    for (const auto& profile : deletion.deletedWorkspaces) {
      if (profile.businessId)
        businesses.push_back(*profile.businessId);
    }
    for (const int64_t business : businesses) {
      if (inScope(key, scope + ":" + std::to_string(business)))
        return true;
    }
  }
  for (const auto& profile : deletion.deletedWorkspaces) {
    const std::string& id = profile.id;
    const std::string business = businessOf(profile);
    // The first keys end in the workspace id and are compared whole. The last test finds the id,
    // database name and business id side by side anywhere in a key, for example ":w1:a.db:12:" for
    // workspace w1 with database a.db and business 12.
    if (key == "framework-sync.client." + id || key == "business.pending_join.v1." + id ||
        key == "push-notifications.enabled." + id ||
        key == "push-notifications.registration." + id || key == "personal-profile.account." + id ||
        key == "user-details:v1:" + id || inScope(key, id + ":" + business) ||
        startsWith(key, "workspace-navigation:v1:" + id + ":") ||
        contains(key, ":" + id + ":" + profile.databaseName + ":" + business + ":"))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> localIdentityKeys(const LocalStorage& local,
                                           const LocalIdentityDeletion& deletion) {
  std::vector<std::string> keys;
  for (const auto& key : local.getAllKeys()) {
    if (keyOfDeletion(key, deletion))
      keys.push_back(key);
  }
  return keys;
}

void deleteLocalIdentity(DatabaseRuntime& runtime, LocalStorage& local,
                         const LocalIdentityDeletion& deletion,
                         const LocalIdentityDeletionHooks& hooks) {
  if (!runtime.client().bridge())
    throw DatabaseError("Desktop SQLite bridge is not available in this runtime.");
  runtime.withClosedDatabaseMaintenance([&] {
    if (hooks.clearQueryCaches)
      hooks.clearQueryCaches();
    for (const auto& profile : deletion.deletedWorkspaces) {
      if (hooks.removeMedia)
        hooks.removeMedia(profile);
      runtime.client().invoke("desktop_sqlite_reset", Json{{"databaseName", profile.databaseName}});
      // The reset record's key is not among those keyOfDeletion matches, so it has to be removed
      // here.
      local.remove(standaloneResetKey(profile.id));
    }
    if (deletion.personId) {
      // A set drops duplicate business ids and makes the membership test below cheap.
      const std::set<int64_t> businesses(deletion.personBusinessIds.begin(),
                                         deletion.personBusinessIds.end());
      for (const auto& profile : deletion.otherWorkspaces) {
        if (!profile.businessId || !businesses.count(*profile.businessId) ||
            !runtime.client().desktopDatabaseExists(profile.databaseName))
          continue;
        // The hook is demanded only once a database to scrub is found; a deletion with nothing to
        // scrub works without it.
        if (!hooks.scrubPersonAuditNames)
          throw std::logic_error("deleting a person needs the audit name scrub");
        const auto database = runtime.client().openDesktopDatabaseAsync(profile.databaseName);
        // The handle is closed on failure too, and the rethrow ends the deletion before any key is
        // removed by the last step.
        try {
          hooks.scrubPersonAuditNames(*database, *profile.businessId, *deletion.personId);
        } catch (...) {
          database->closeAsync();
          throw;
        }
        database->closeAsync();
      }
    }
    // The matching keys are collected in full before the first removal, so the store is not
    // changed while it is being searched.
    for (const auto& key : localIdentityKeys(local, deletion))
      local.remove(key);
  });
}

}  // namespace kestrova::app
