/*
 * Keeps a workspace's business context in a single database row and tells listeners when it
 * changes. Reads turn the row into a plain value, tolerating missing or malformed columns and
 * upgrading stored permissions to the policy version. Changes build a complete new value, write
 * every context column at once and then register a notification, all in the caller's transaction.
 * Listeners therefore hear of a change only after the commit, and only if the workspace predicate,
 * when set, accepts that workspace. The listener list is shared between threads and guarded by a
 * mutex.
 */
#include "app/platform/access/business_context_store.h"

#include "app/platform/access/normalized_text.h"
#include "base/json.h"

namespace kestrova::app {
namespace {

// This is 2^53 - 1, the largest integer for which a double still tells every value from its
// neighbours.
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

// The check on id limits the table to one row. The checks on mode and role make the database
// reject other values, though role may be null.
constexpr const char* kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS business_context_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "mode TEXT NOT NULL DEFAULT 'personal' CHECK (mode IN ('personal', 'business')), "
    "business_id INTEGER, business_name TEXT, role TEXT CHECK (role IN ('owner', 'staff')), "
    "role_label TEXT, membership_status TEXT, policy_version INTEGER, permissions_json TEXT, "
    "remote_settings_json TEXT, last_policy_sync_at TEXT, "
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)";

// Does nothing when row 1 exists, so stored state is never reset by this.
constexpr const char* kEnsureRowSql =
    "INSERT OR IGNORE INTO business_context_state (id, mode) VALUES (1, 'personal')";

constexpr const char* kSelectSql =
    "SELECT mode, business_id, business_name, role, role_label, membership_status, "
    "policy_version, permissions_json, remote_settings_json, last_policy_sync_at "
    "FROM business_context_state WHERE id = 1";

// The placeholders are positional: their order must match the value list in writeContext. Being an
// UPDATE, it changes nothing unless ensureRow has created the row.
constexpr const char* kWriteSql =
    "UPDATE business_context_state SET mode = ?, business_id = ?, business_name = ?, role = ?, "
    "role_label = ?, membership_status = ?, policy_version = ?, permissions_json = ?, "
    "remote_settings_json = ?, last_policy_sync_at = ?, updated_at = ? WHERE id = 1";

// The table has to exist before the row can be inserted. Both statements can be repeated
// harmlessly, which lets each read and write path start here.
void ensureRow(TransactionContext& context) {
  context.runAsync(kCreateTableSql);
  context.runAsync(kEnsureRowSql);
}

// A missing column, an SQL null and a value of another type all read as nullopt, so callers
// needn't tell them apart.
std::optional<std::string> textOf(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> integerOf(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_number_integer())
    return std::nullopt;
  return found->get<std::int64_t>();
}

// A JSON object parsed from stored text; nullopt for absent or malformed text.
std::optional<Json> storedObject(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test along with arrays and scalars.
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object())
    return std::nullopt;
  return parsed;
}

// Entries that aren't booleans are dropped: {"a": true, "b": 1} yields only a. An empty object
// gives an empty set of grants, which is different from nullopt, where none are stored.
std::optional<PermissionGrants> grantsFromJson(const std::optional<Json>& stored) {
  if (!stored)
    return std::nullopt;
  PermissionGrants grants;
  for (const auto& [permission, granted] : stored->items()) {
    if (granted.is_boolean())
      grants[permission] = granted.get<bool>();
  }
  return grants;
}

std::optional<BusinessRemoteSettings> settingsFromJson(const std::optional<Json>& stored) {
  if (!stored)
    return std::nullopt;
  BusinessRemoteSettings settings;
  settings.currency = upperAsciiText(textOf(*stored, "currency").value_or(""));
  settings.businessName = textOf(*stored, "business_name");
  settings.businessAddress = textOf(*stored, "business_address");
  settings.businessPhone = textOf(*stored, "business_phone");
  const auto sync = stored->find("automatic_sync_enabled");
  // Only a JSON true turns sync on; a missing key, a null or the number 1 leaves it off.
  settings.automaticSyncEnabled = sync != stored->end() && sync->is_boolean() && sync->get<bool>();
  return settings;
}

Json optionalJson(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optionalJson(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Absent grants are stored as SQL null and an empty set as the text "{}", so the difference
// survives the next read.
Json grantsJson(const std::optional<PermissionGrants>& grants) {
  if (!grants)
    return nullptr;
  Json object = Json::object();
  for (const auto& [permission, granted] : *grants)
    object[permission] = granted;
  return object.dump();
}

Json settingsJson(const std::optional<BusinessRemoteSettings>& settings) {
  if (!settings)
    return nullptr;
  return Json{{"currency", settings->currency},
              {"business_name", optionalJson(settings->businessName)},
              {"business_address", optionalJson(settings->businessAddress)},
              {"business_phone", optionalJson(settings->businessPhone)},
              {"automatic_sync_enabled", settings->automaticSyncEnabled}}
      .dump();
}

// Every context column is overwritten, and empty optionals become null. A caller that wants to
// keep a field must start from the state it has read, not from a fresh BusinessContext.
void writeContext(TransactionContext& transaction, const BusinessContext& context,
                  const std::string& updatedAt) {
  transaction.runAsync(
      kWriteSql,
      {context.mode, optionalJson(context.businessId), optionalJson(context.businessName),
       optionalJson(context.role), optionalJson(context.roleLabel),
       optionalJson(context.membershipStatus), optionalJson(context.policyVersion),
       grantsJson(context.permissions), settingsJson(context.remoteSettings),
       optionalJson(context.lastPolicySyncAt), updatedAt});
}

bool isSafeInteger(std::int64_t value, std::int64_t minimum) {
  return value >= minimum && value <= kMaxSafeInteger;
}

// The snapshot's settings with the currency upper-cased.
BusinessRemoteSettings normalizedSettings(BusinessRemoteSettings settings) {
  // Trimmed and upper-cased, so " usd " is stored as "USD".
  settings.currency = upperAsciiText(trimmedText(settings.currency));
  return settings;
}

}  // namespace

BusinessContextError::BusinessContextError()
    : AppError("The business access snapshot is invalid.", "invalid_business_access_snapshot") {}

void validateBusinessAccessSnapshot(const BusinessAccessSnapshot& snapshot) {
  // A business id starts at 1 but a policy version may be 0. The membership status only has to be
  // non-blank, so unfamiliar statuses are accepted. Name, settings and permissions aren't checked
  // here.
  const bool valid = isSafeInteger(snapshot.businessId, 1) &&
                     (snapshot.role == "owner" || snapshot.role == "staff") &&
                     !trimmedText(snapshot.membershipStatus).empty() &&
                     isSafeInteger(snapshot.policyVersion, 0) &&
                     (snapshot.roleLabel == "owner" || snapshot.roleLabel == "manager" ||
                      snapshot.roleLabel == "staff");
  if (!valid)
    throw BusinessContextError();
}

BusinessContext getBusinessContextState(TransactionContext& context) {
  // Even this read may create the table and the row, so the transaction must allow writes.
  ensureRow(context);
  BusinessContext state;
  const std::optional<Json> row = context.getFirstAsync(kSelectSql);
  if (!row)
    return state;
  // Anything other than "business" leaves the default, personal.
  if (textOf(*row, "mode") == "business")
    state.mode = "business";
  state.businessId = integerOf(*row, "business_id");
  state.businessName = textOf(*row, "business_name");
  state.role = textOf(*row, "role");
  state.roleLabel = textOf(*row, "role_label");
  state.membershipStatus = textOf(*row, "membership_status");
  state.policyVersion = integerOf(*row, "policy_version");
  // The upgrade happens on the value being returned; the row keeps its stored grants until
  // something writes the context back. Missing or malformed grants stay nullopt and are not
  // upgraded.
  if (auto grants = grantsFromJson(storedObject(textOf(*row, "permissions_json"))))
    state.permissions = upgradeResourcePermissions(std::move(*grants), state.policyVersion);
  state.remoteSettings = settingsFromJson(storedObject(textOf(*row, "remote_settings_json")));
  state.lastPolicySyncAt = textOf(*row, "last_policy_sync_at");
  return state;
}

// Reads the row anew on each call, so the check sees changes made earlier in the same transaction.
void requireBusinessPermission(TransactionContext& context, std::string_view permission) {
  assertBusinessPermission(permission, getBusinessContextState(context));
}

BusinessContextStore::BusinessContextStore(ActiveWorkspacePredicate isActiveWorkspace,
                                           const Clock& clock)
    : isActiveWorkspace_(std::move(isActiveWorkspace)), clock_(clock) {}

std::string BusinessContextStore::now() const {
  return isoInstant(clock_.nowMillis());
}

void BusinessContextStore::applyBusinessContextSnapshot(TransactionContext& context,
                                                        const BusinessAccessSnapshot& snapshot) {
  // Validation comes before any statement, so a bad snapshot throws without touching the database.
  validateBusinessAccessSnapshot(snapshot);
  ensureRow(context);
  // Starts from an empty context: nothing of the previous business carries over, unlike in
  // updateBusinessAccessSnapshot.
  BusinessContext next;
  next.mode = "business";
  next.businessId = snapshot.businessId;
  next.businessName = snapshot.businessName;
  next.role = snapshot.role;
  next.roleLabel = snapshot.roleLabel;
  next.membershipStatus = snapshot.membershipStatus;
  next.policyVersion = snapshot.policyVersion;
  next.permissions = snapshot.permissions;
  next.remoteSettings = normalizedSettings(snapshot.settings);
  // Records when the snapshot was issued, falling back to the current time; updated_at gets the
  // local clock either way.
  next.lastPolicySyncAt = snapshot.issuedAt.value_or(now());
  writeContext(context, next, now());
  notifyAfterCommit(context);
}

bool BusinessContextStore::updateBusinessAccessSnapshot(TransactionContext& context,
                                                        const BusinessAccessSnapshot& snapshot,
                                                        const std::string& databaseName) {
  // An invalid snapshot throws even if the database name wouldn't have matched.
  validateBusinessAccessSnapshot(snapshot);
  // Guards against a snapshot meant for another workspace's database: nothing is written and the
  // caller gets false.
  if (context.identity().databaseName != databaseName)
    return false;
  BusinessContext next = getBusinessContextState(context);
  std::optional<BusinessRemoteSettings> settings = next.remoteSettings;
  next.mode = "business";
  next.businessId = snapshot.businessId;
  // A name already held is kept, since this call refreshes access rather than the profile; the
  // snapshot's name only fills a gap.
  if (!next.businessName)
    next.businessName = snapshot.businessName;
  next.role = snapshot.role;
  next.roleLabel = snapshot.roleLabel;
  next.membershipStatus = snapshot.membershipStatus;
  next.policyVersion = snapshot.policyVersion;
  next.permissions = snapshot.permissions;
  // Existing settings keep their currency and profile fields and take over just the sync flag. The
  // snapshot's settings are used whole only when none were stored.
  if (settings)
    settings->automaticSyncEnabled = snapshot.settings.automaticSyncEnabled;
  else
    settings = normalizedSettings(snapshot.settings);
  next.remoteSettings = settings;
  next.lastPolicySyncAt = snapshot.issuedAt.value_or(now());
  writeContext(context, next, now());
  notifyAfterCommit(context);
  return true;
}

// Applies to business mode only; in personal mode it returns false without changing the context.
// The grants it read were already upgraded and are written back that way under the same policy
// version, so the upgrade must give the same result when repeated.
bool BusinessContextStore::updateBusinessProfileContextSnapshot(TransactionContext& context,
                                                                const std::string& businessName,
                                                                const std::string& businessAddress,
                                                                const std::string& businessPhone) {
  BusinessContext next = getBusinessContextState(context);
  if (!next.isBusiness())
    return false;
  BusinessRemoteSettings settings = next.remoteSettings.value_or(BusinessRemoteSettings{});
  // The name is held both in its own column and in the settings JSON, so both are set to stay
  // equal.
  next.businessName = trimmedText(businessName);
  settings.businessName = trimmedText(businessName);
  settings.businessAddress = trimmedText(businessAddress);
  settings.businessPhone = trimmedText(businessPhone);
  next.remoteSettings = settings;
  writeContext(context, next, now());
  notifyAfterCommit(context);
  return true;
}

bool BusinessContextStore::updateBusinessSyncPolicyContextSnapshot(TransactionContext& context,
                                                                   bool enabled) {
  BusinessContext next = getBusinessContextState(context);
  if (!next.isBusiness())
    return false;
  // If no settings were stored, defaults are created here: an empty currency and no profile
  // fields.
  BusinessRemoteSettings settings = next.remoteSettings.value_or(BusinessRemoteSettings{});
  settings.automaticSyncEnabled = enabled;
  next.remoteSettings = settings;
  // A sync policy change counts as a policy sync, whereas a profile update leaves this time alone.
  next.lastPolicySyncAt = now();
  writeContext(context, next, now());
  notifyAfterCommit(context);
  return true;
}

bool BusinessContextStore::revokeBusinessAccess(TransactionContext& context,
                                                std::int64_t businessId,
                                                const std::string& databaseName) {
  if (context.identity().databaseName != databaseName)
    return false;
  BusinessContext next = getBusinessContextState(context);
  // The stored name belongs to the stored id. With id 7 stored, revoking 9 drops the name, while
  // revoking 7 keeps it; a row without an id also loses it.
  if (next.businessId != businessId)
    next.businessName.reset();
  // The mode stays business, so that isActive() is false with the revoked status; in personal mode
  // it would be true.
  next.mode = "business";
  next.businessId = businessId;
  next.role.reset();
  next.roleLabel.reset();
  next.membershipStatus = "revoked";
  // An empty set rather than nullopt: grants are known and there are none. Policy version, remote
  // settings and last sync time stay as read.
  next.permissions = PermissionGrants{};
  writeContext(context, next, now());
  notifyAfterCommit(context);
  return true;
}

void BusinessContextStore::clearBusinessContextState(TransactionContext& context) {
  ensureRow(context);
  // Writes the defaults over the row instead of deleting it, so it reads as personal with all else
  // empty.
  writeContext(context, BusinessContext{}, now());
  notifyAfterCommit(context);
}

int BusinessContextStore::subscribeToBusinessContextChanges(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_[nextId_] = std::move(listener);
  // Returns the id just used and then advances the counter, so ids aren't reused after an
  // unsubscribe.
  return nextId_++;
}

// An unknown id is ignored. A notification that has already copied the list may still call the
// removed listener once.
void BusinessContextStore::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// Must be called after writeContext, because it reads the row back. Several changes in one
// transaction each register their own notification, carrying the state as of that change.
void BusinessContextStore::notifyAfterCommit(TransactionContext& context) {
  // What the listeners hear is the row as this transaction leaves it (upgraded as on read).
  const BusinessContext written = getBusinessContextState(context);
  const WorkspaceIdentity workspace = context.identity();
  // The state and identity are captured by value, since the transaction context may be gone when
  // the effect runs. The store is captured by pointer and must outlive the commit.
  context.afterCommit([this, written, workspace] {
    // Asked when the effect runs, not when it is registered, so a workspace switch in between
    // silences the notification. An empty predicate lets every workspace through.
    if (isActiveWorkspace_ && !isActiveWorkspace_(workspace))
      return;
    std::map<int, Listener> listeners;
    {
      std::lock_guard lock(mutex_);
      // Listeners are called from a copy, outside the lock, so they can subscribe or unsubscribe
      // without deadlocking. The map runs them in order of subscription.
      listeners = listeners_;
    }
    for (const auto& [id, listener] : listeners)
      listener(written);
  });
}

}  // namespace kestrova::app
