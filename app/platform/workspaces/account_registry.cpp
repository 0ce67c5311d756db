/*
 * Manages the list of workspace profiles, the id of the active one and the tokens of each. No
 * profile is cached: an operation takes the mutex, loads and checks the whole list, changes its
 * own copy and writes the whole list back, so an exception before the save leaves the stored list
 * as it was. Methods ending in Locked expect the caller to hold the mutex. It is not recursive, so
 * code that holds it must not call a public method that locks. Tokens are kept apart from the
 * list, under a key built from the profile id.
 */
#include "app/platform/workspaces/account_registry.h"

#include <algorithm>

#include "app/platform/access/normalized_text.h"

namespace kestrova::app {
namespace {

// Accepts '#' and six hex digits in either case: "#0f766E" passes, "#FFF" does not. The text is
// stored as given, without changing its case.
bool validColor(const std::string& color) {
  if (color.size() != 7 || color[0] != '#')
    return false;
  return std::all_of(color.begin() + 1, color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string checkedColor(const std::string& color) {
  if (!validColor(color))
    throw AccountRegistryError("Invalid account color.");
  return color;
}

std::vector<AccountProfile>::iterator findIn(std::vector<AccountProfile>& profiles,
                                             const std::string& id) {
  return std::find_if(profiles.begin(), profiles.end(),
                      [&](const AccountProfile& profile) { return profile.id == id; });
}

// The reference points into the caller's vector. A change made through it reaches storage only
// with saveLocked, and adding or erasing profiles can leave it dangling.
AccountProfile& requireIn(std::vector<AccountProfile>& profiles, const std::string& id) {
  const auto found = findIn(profiles, id);
  if (found == profiles.end())
    throw AccountRegistryError(account_text::kAccountNotFound);
  return *found;
}

std::string tokenKey(const std::string& id) {
  return account_keys::kTokenPrefix + id;
}

// A missing refresh token is written as null, which parseAccountTokens reads back as missing, so
// the pair survives a round trip.
std::string storedTokens(const AccountTokens& tokens) {
  Json stored = {{"access", tokens.access}, {"refresh", nullptr}};
  if (tokens.refresh)
    stored["refresh"] = *tokens.refresh;
  return stored.dump();
}

// The old layout's install id: a JSON string, or the raw text.
std::optional<std::string> legacyInstallId(const LocalStorage& local) {
  // getItem gives null for text that is not JSON, so a plain abc falls through to the raw read
  // below, while a quoted "abc" is returned here without its quotes. An object or array is not
  // accepted as an id.
  const Json item = local.getItem(account_keys::kLegacyInstallId);
  if (item.is_string() && !item.get<std::string>().empty())
    return item.get<std::string>();
  const auto raw = local.getString(account_keys::kLegacyInstallId);
  if (raw && !trimmedText(*raw).empty() && !item.is_structured())
    return trimmedText(*raw);
  return std::nullopt;
}

}  // namespace

std::optional<AccountTokens> parseAccountTokens(const std::optional<std::string>& stored) {
  if (!stored)
    return std::nullopt;
  // With exceptions turned off, broken JSON gives a value that is not an object, so it takes the
  // same exit as JSON of the wrong kind.
  const Json value = Json::parse(*stored, nullptr, false);
  if (!value.is_object())
    return std::nullopt;
  const auto access = value.find("access");
  if (access == value.end() || !access->is_string() || access->get<std::string>().empty())
    return std::nullopt;
  AccountTokens tokens;
  tokens.access = access->get<std::string>();
  // The refresh token is optional: one that is missing or not a string is dropped and the access
  // token is still used.
  const auto refresh = value.find("refresh");
  if (refresh != value.end() && refresh->is_string())
    tokens.refresh = refresh->get<std::string>();
  return tokens;
}

// The secure storage client is held by reference and must outlive the registry. Without a clock
// the shared system clock is used; its deleter does nothing because the registry does not own that
// object.
AccountRegistry::AccountRegistry(LocalStoragePtr localStorage, SecureStorageClient& secureStorage,
                                 std::shared_ptr<const Clock> clock)
    : local_(std::move(localStorage)),
      secure_(secureStorage),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {})) {
  if (!local_)
    throw std::invalid_argument("AccountRegistry needs local storage");
}

// A missing or empty text means no profiles yet, while a text that is not a list is damage. One
// bad entry fails the whole load, so no later save can silently drop it.
std::vector<AccountProfile> AccountRegistry::loadLocked() const {
  const auto stored = local_->getString(account_keys::kRegistry);
  if (!stored || stored->empty())
    return {};
  const Json list = Json::parse(*stored, nullptr, false);
  if (!list.is_array())
    throw AccountRegistryError("The workspace registry is damaged: invalid profile list.");
  std::vector<AccountProfile> profiles;
  for (const Json& entry : list) {
    AccountProfile profile = AccountProfile::fromJson(entry);
    // Ids select the token key and database names select the data, so two profiles sharing either
    // one would mix their workspaces.
    const bool duplicate = std::any_of(profiles.begin(), profiles.end(), [&](const auto& other) {
      return other.id == profile.id || other.databaseName == profile.databaseName;
    });
    if (duplicate)
      throw AccountRegistryError("The workspace registry is damaged: duplicate id or database.");
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

void AccountRegistry::saveLocked(const std::vector<AccountProfile>& profiles) {
  Json list = Json::array();
  for (const auto& profile : profiles)
    list.push_back(profile.toJson());
  local_->setItem(account_keys::kRegistry, list);
}

std::string AccountRegistry::nowLocked() const {
  return isoInstant(clock_->nowMillis());
}

// Adds the draft to the given vector only; the caller must save it. An invalid colour throws
// before the profile is appended.
AccountProfile AccountRegistry::appendDraftLocked(std::vector<AccountProfile>& profiles,
                                                  const DraftAccountOptions& options,
                                                  std::optional<int64_t> businessId,
                                                  std::optional<std::string> installId) {
  // Taken before the append, so it is the index of the new profile: with two profiles present it
  // is 2, which gives "Account 3" and the third palette colour.
  const std::size_t position = profiles.size();
  AccountProfile profile;
  // The id is drawn again if the list already has it. The database name is derived from the id, so
  // it differs from those of other generated ids too.
  do {
    profile.id = newAccountId(*clock_);
  } while (findIn(profiles, profile.id) != profiles.end());
  const std::string label = options.label ? trimmedText(*options.label) : std::string();
  profile.label = label.empty() ? defaultAccountLabel(position) : label;
  profile.color = options.color ? checkedColor(*options.color) : paletteColor(position);
  profile.icon = options.icon;
  profile.installId = installId ? *installId : newInstallId(*clock_);
  profile.databaseName = accountDatabaseName(profile.id);
  profile.activationState = kDraftState;
  profile.businessId = businessId;
  profile.createdAt = nowLocked();
  profile.lastUsedAt = profile.createdAt;
  profiles.push_back(profile);
  return profile;
}

void AccountRegistry::initializeAccountRegistry() {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  if (!profiles.empty()) {
    const auto active = local_->getString(account_keys::kActiveId);
    // An active id that is missing or names no profile would leave the registry without an active
    // workspace, so the first profile in the list takes over.
    if (!active || findIn(profiles, *active) == profiles.end())
      local_->set(account_keys::kActiveId, profiles.front().id);
    return;
  }
  // The single-workspace layout: its tokens and install id move to the first workspace. The
  // tokens are written under the new key before anything of the old layout is removed, so a
  // failure at any point loses nothing.
  const auto legacyTokens = parseAccountTokens(secure_.getSecureItem(account_keys::kLegacyToken));
  AccountProfile profile;
  profile.id = newAccountId(*clock_);
  profile.label = defaultAccountLabel(0);
  profile.color = paletteColor(0);
  profile.installId = legacyInstallId(*local_).value_or(newInstallId(*clock_));
  profile.databaseName = kFirstDatabaseName;
  profile.activationState = legacyTokens ? kActivatedState : kDraftState;
  profile.createdAt = nowLocked();
  profile.lastUsedAt = profile.createdAt;
  if (legacyTokens)
    secure_.setSecureItem(tokenKey(profile.id), storedTokens(*legacyTokens));
  // The list is saved before the active id. If the run ends between the two, the next
  // initialization finds this profile and makes it active.
  saveLocked({profile});
  local_->set(account_keys::kActiveId, profile.id);
  secure_.deleteSecureItem(account_keys::kLegacyToken);
  local_->remove(account_keys::kLegacyInstallId);
}

AccountProfile AccountRegistry::createDraftAccountProfile(const DraftAccountOptions& options) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  AccountProfile profile = appendDraftLocked(profiles, options, std::nullopt, std::nullopt);
  saveLocked(profiles);
  return profile;
}

// Both arguments are checked before the lock is taken, even when the workspace already exists. An
// existing workspace is returned unchanged, so the given label and install id matter only for a
// new one.
AccountProfile AccountRegistry::ensureBusinessAccountProfile(int64_t businessId,
                                                             const std::string& label,
                                                             const std::string& installId) {
  if (businessId < 1)
    throw AccountRegistryError("Invalid business id.");
  if (trimmedText(installId).empty())
    throw AccountRegistryError("Invalid install id.");
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  for (const auto& profile : profiles) {
    // A profile without a business id never equals a number, so personal workspaces are passed
    // over.
    if (profile.businessId == businessId)
      return profile;
  }
  DraftAccountOptions options;
  options.label = label;
  AccountProfile profile = appendDraftLocked(profiles, options, businessId, trimmedText(installId));
  saveLocked(profiles);
  return profile;
}

// An unknown id throws before anything is written, so the previous workspace stays active.
AccountProfile AccountRegistry::switchStoredActiveAccount(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  AccountProfile& profile = requireIn(profiles, id);
  profile.lastUsedAt = nowLocked();
  saveLocked(profiles);
  local_->set(account_keys::kActiveId, id);
  return profile;
}

// Does not make the workspace the active one. Repeating the call leaves the state as it is and
// renews the last-used time.
AccountProfile AccountRegistry::markAccountActivated(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  AccountProfile& profile = requireIn(profiles, id);
  profile.activationState = kActivatedState;
  profile.lastUsedAt = nowLocked();
  saveLocked(profiles);
  return profile;
}

// The changes are made in memory and saved together: an invalid colour throws before the save, so
// a new label given in the same call is not stored either. The last-used time is not touched.
AccountProfile AccountRegistry::updateStoredAccountProfile(const std::string& id,
                                                           const AccountProfileChange& change) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  AccountProfile& profile = requireIn(profiles, id);
  if (change.label) {
    const std::string label = trimmedText(*change.label);
    if (!label.empty())
      profile.label = label;
  }
  if (change.color)
    profile.color = checkedColor(*change.color);
  // A separate flag is needed because an empty icon is itself a valid change, the one that clears
  // it.
  if (change.setIcon)
    profile.icon = change.icon;
  saveLocked(profiles);
  return profile;
}

void AccountRegistry::removeLocalTracesLocked(const std::string& id) {
  local_->remove(account_keys::kPersonalProfilePrefix + id);
  local_->remove(account_keys::kPushEnabledPrefix + id);
  local_->remove(account_keys::kPushRegistrationPrefix + id);
}

void AccountRegistry::deleteStoredDraftAccount(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  const AccountProfile& profile = requireIn(profiles, id);
  // This test comes first, so a workspace that is both active and activated is reported as active.
  // With no active id stored the comparison is false.
  if (local_->getString(account_keys::kActiveId) == id)
    throw AccountRegistryError(account_text::kActiveAccountCannotBeDeleted);
  if (profile.activated())
    throw AccountRegistryError(account_text::kActivatedAccountCannotBeDeleted);
  // The tokens go before the list entry: if secure storage fails, the profile is still listed and
  // the deletion can be repeated.
  secure_.deleteSecureItem(tokenKey(id));
  // The reference profile must not be used after this erase.
  profiles.erase(findIn(profiles, id));
  saveLocked(profiles);
  removeLocalTracesLocked(id);
}

// Splits the list into removed and kept profiles, deletes the tokens of the removed ones, picks a
// new active workspace if needed and then saves. Profiles without a business id are kept. If
// nothing matches, nothing is written.
std::vector<AccountProfile> AccountRegistry::removeDeletedBusinessProfiles(
    const std::vector<int64_t>& businessIds) {
  std::lock_guard lock(mutex_);
  auto profiles = loadLocked();
  std::vector<AccountProfile> removed;
  std::vector<AccountProfile> kept;
  for (auto& profile : profiles) {
    const bool deleted = profile.businessId && std::find(businessIds.begin(), businessIds.end(),
                                                         *profile.businessId) != businessIds.end();
    (deleted ? removed : kept).push_back(std::move(profile));
  }
  if (removed.empty())
    return removed;
  for (const auto& profile : removed)
    secure_.deleteSecureItem(tokenKey(profile.id));
  const auto active = local_->getString(account_keys::kActiveId);
  const bool activeRemoved = std::any_of(removed.begin(), removed.end(),
                                         [&](const auto& profile) { return profile.id == active; });
  std::optional<std::string> nextActive;
  if (activeRemoved) {
    // The first draft in list order is taken. If only activated workspaces are left, none of them
    // is chosen; a new draft is appended instead, so with two kept profiles it becomes "Account 3"
    // by default.
    const auto draft = std::find_if(kept.begin(), kept.end(), [](const AccountProfile& profile) {
      return !profile.activated();
    });
    if (draft != kept.end()) {
      draft->lastUsedAt = nowLocked();
      nextActive = draft->id;
    } else {
      nextActive = appendDraftLocked(kept, {}, std::nullopt, std::nullopt).id;
    }
  }
  // Saved before the active id, so a newly created draft is already in the list when the id starts
  // to name it.
  saveLocked(kept);
  if (nextActive)
    local_->set(account_keys::kActiveId, *nextActive);
  for (const auto& profile : removed)
    removeLocalTracesLocked(profile.id);
  return removed;
}

// Removes tokens by the ids in the list and the other per-workspace values by key prefix. The
// installation id is not among the removed keys and stays the same afterwards.
void AccountRegistry::clearStoredAccountRegistry() {
  std::lock_guard lock(mutex_);
  // A damaged list still names nothing we could clean up individually; the prefixes below find
  // every trace regardless.
  std::vector<std::string> tokenIds;
  try {
    for (const auto& profile : loadLocked())
      tokenIds.push_back(profile.id);
  } catch (const AccountRegistryError&) {
  }
  // The list is removed last because it is the source of these ids; if a deletion throws here, the
  // list is still stored for another attempt.
  for (const auto& id : tokenIds)
    secure_.deleteSecureItem(tokenKey(id));
  secure_.deleteSecureItem(account_keys::kLegacyToken);
  for (const auto& key : local_->getAllKeys()) {
    for (const char* prefix :
         {account_keys::kPersonalProfilePrefix, account_keys::kPushEnabledPrefix,
          account_keys::kPushRegistrationPrefix}) {
      // True only when the key starts with the prefix; a match further inside the key does not
      // count.
      if (key.rfind(prefix, 0) == 0)
        local_->remove(key);
    }
  }
  local_->remove(account_keys::kLegacyInstallId);
  local_->remove(account_keys::kRegistry);
  local_->remove(account_keys::kActiveId);
}

// Gives nullopt both when no active id is stored and when the id names no profile. In the first
// case the list is not read at all, so damage in it goes unnoticed here.
std::optional<AccountProfile> AccountRegistry::activeAccountProfile() const {
  std::lock_guard lock(mutex_);
  const auto active = local_->getString(account_keys::kActiveId);
  if (!active)
    return std::nullopt;
  for (auto& profile : loadLocked()) {
    if (profile.id == *active)
      return profile;
  }
  return std::nullopt;
}

AccountProfile AccountRegistry::requireStoredActiveAccountProfile() const {
  // The mutex is taken inside this call, so it must not be held here.
  auto profile = activeAccountProfile();
  if (!profile)
    throw AccountRegistryError(account_text::kActiveAccountNotInitialized);
  return *profile;
}

std::optional<AccountProfile> AccountRegistry::findAccountProfile(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (auto& profile : loadLocked()) {
    if (profile.id == id)
      return profile;
  }
  return std::nullopt;
}

std::vector<AccountProfile> AccountRegistry::listAccountProfiles() const {
  std::lock_guard lock(mutex_);
  return loadLocked();
}

std::optional<std::string> AccountRegistry::activeAccountId() const {
  auto profile = activeAccountProfile();
  return profile ? std::optional<std::string>(profile->id) : std::nullopt;
}

// Looks up and creates the id under one lock, so two threads asking at the same time get the same
// id. A stored value that is empty or not a JSON string is replaced.
std::string AccountRegistry::installationId() {
  std::lock_guard lock(mutex_);
  const Json stored = local_->getItem(account_keys::kInstallationId);
  if (stored.is_string() && !stored.get<std::string>().empty())
    return stored.get<std::string>();
  const std::string id = newInstallationId();
  local_->setItem(account_keys::kInstallationId, id);
  return id;
}

std::optional<AccountTokens> AccountRegistry::readAccountTokens(const std::string& id) {
  // findAccountProfile locks for itself and has released the mutex before secure storage is
  // called. Tokens that are absent or unusable give nullopt, not an error.
  if (!findAccountProfile(id))
    throw AccountRegistryError(account_text::kAccountNotFound);
  return parseAccountTokens(secure_.getSecureItem(tokenKey(id)));
}

void AccountRegistry::writeAccountTokens(const std::string& id, const AccountTokens& tokens) {
  if (!findAccountProfile(id))
    throw AccountRegistryError(account_text::kAccountNotFound);
  // parseAccountTokens treats an empty access token as no tokens, so storing one would lose the
  // refresh token as well.
  if (tokens.access.empty())
    throw AccountRegistryError("Account tokens need an access token.");
  secure_.setSecureItem(tokenKey(id), storedTokens(tokens));
}

// Unlike reading and writing, this does not look at the list, so it also accepts an id whose
// profile is already gone.
void AccountRegistry::removeAccountTokens(const std::string& id) {
  secure_.deleteSecureItem(tokenKey(id));
}

}  // namespace kestrova::app
