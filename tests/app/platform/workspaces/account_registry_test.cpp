// The workspace registry on durable local storage and the host's real credential store.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/app/platform/workspaces/workspace_fixture.h"

namespace kestrova::app {
namespace {

using testing::messageOf;

// The page is opened but its registry is not initialised, because some tests must first place
// older keys or damaged data in storage. The registry reference belongs to page, so page has to
// stay alive with it.
struct AccountRegistryTest : ::testing::Test {
  testing::WorkspaceFixture fixture;
  std::unique_ptr<WorkspacePage> page = fixture.openPage();
  AccountRegistry& registry = page->registry();

  // What a later page (a restart) finds in secure storage.
  std::optional<std::string> secureItem(const std::string& key) {
    // A new client on its own bridge to the same host reads what the host holds, not something the
    // page may keep in memory.
    return SecureStorageClient(std::make_shared<InProcessBridge>(fixture.host.host()))
        .getSecureItem(key);
  }
};

TEST_F(AccountRegistryTest, FirstStartMovesTheSingleWorkspaceLayoutToAnActivatedWorkspace) {
  // The older keys must be in place before initialisation, since that is when they are moved.
  page->runtime().secureStorage().setSecureItem("token",
                                                R"({"access":"old-access","refresh":"old-r"})");
  fixture.local->setItem("install_id", "qvo-legacy-install");

  registry.initializeAccountRegistry();

  const auto profiles = registry.listAccountProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  const AccountProfile& first = profiles[0];
  EXPECT_TRUE(std::regex_match(first.id, std::regex("acct-[0-9a-z]+-[0-9a-z]{6}")));
  // The first workspace keeps the plain database name, while later ones carry their id in it.
  EXPECT_EQ(first.databaseName, "doviklite.db");
  // Data from the older layout makes the first workspace activated. The next test starts with
  // empty storage and gets a draft.
  EXPECT_EQ(first.activationState, "activated");
  EXPECT_EQ(first.installId, "qvo-legacy-install");
  EXPECT_EQ(first.label, "Account 1");
  EXPECT_EQ(first.color, "#0F766E");
  EXPECT_EQ(registry.activeAccountId(), first.id);
  EXPECT_EQ(registry.readAccountTokens(first.id), (AccountTokens{"old-access", "old-r"}));
  // The old keys are gone, for this page and for the next one.
  EXPECT_EQ(secureItem("token"), std::nullopt);
  EXPECT_EQ(fixture.local->getString("install_id"), std::nullopt);
  // The token text arrives under the workspace's own key exactly as it was stored before.
  EXPECT_EQ(secureItem("token.account." + first.id),
            R"({"access":"old-access","refresh":"old-r"})");

  // A second start finds the registry and changes nothing.
  auto restarted = fixture.openPage();
  // By now the older keys are gone, so equal profiles mean that the stored list was read and not
  // built anew.
  restarted->registry().initializeAccountRegistry();
  EXPECT_EQ(restarted->registry().listAccountProfiles(), profiles);
}

TEST_F(AccountRegistryTest, WorkspacesGetTheirOwnIdsDatabasesColoursAndLabels) {
  registry.initializeAccountRegistry();
  const AccountProfile first = registry.requireStoredActiveAccountProfile();
  EXPECT_EQ(first.activationState, "draft");
  EXPECT_TRUE(std::regex_match(first.installId, std::regex("qvo-[0-9a-z]+-[0-9a-z]{8}")));

  std::vector<AccountProfile> created;
  // Six drafts plus the first workspace make seven, enough to reach the point where the colours
  // start again.
  for (int i = 0; i < 6; ++i)
    created.push_back(registry.createDraftAccountProfile({}));
  DraftAccountOptions named;
  named.label = "  Branch  ";
  named.color = "#123abc";
  created.push_back(registry.createDraftAccountProfile(named));

  // Starting with the first id lets the insertion below also catch a draft that repeats it; insert
  // reports false for a duplicate.
  std::set<std::string> ids{first.id};
  for (std::size_t i = 0; i < created.size(); ++i) {
    const AccountProfile& profile = created[i];
    EXPECT_TRUE(ids.insert(profile.id).second);
    // The file name is derived from the id, so distinct ids keep the databases apart.
    EXPECT_EQ(profile.databaseName, "doviklite-account-" + profile.id + ".db");
    EXPECT_EQ(profile.activationState, "draft");
    EXPECT_NE(profile.installId, first.installId);
  }
  // The first workspace counts as number 1, so the first draft becomes "Account 2".
  EXPECT_EQ(created[0].label, "Account 2");
  EXPECT_EQ(created[0].color, "#C2410C");
  EXPECT_EQ(created[4].color, "#B91C1C");
  // created[5] is the seventh workspace and gets the colour that the first start assigns.
  EXPECT_EQ(created[5].color, "#0F766E");  // the palette repeats
  EXPECT_EQ(created[6].label, "Branch");
  EXPECT_EQ(created[6].color, "#123abc");
  EXPECT_EQ(registry.activeAccountId(), first.id);  // creating does not switch

  // The installation id is made once.
  const std::string installation = registry.installationId();
  EXPECT_TRUE(std::regex_match(installation, std::regex("qvo-[0-9a-f-]{36}")));
  EXPECT_EQ(fixture.openPage()->registry().installationId(), installation);
}

TEST_F(AccountRegistryTest, RefusalsUseTheirTexts) {
  registry.initializeAccountRegistry();
  const std::string active = *registry.activeAccountId();
  // This workspace is activated but not active, and the active one is still a draft. Each of the
  // first two refusals can therefore come from one rule only.
  const AccountProfile activated = registry.createDraftAccountProfile({});
  registry.markAccountActivated(activated.id);
  DraftAccountOptions badColour;
  // It begins with a colour name but carries more text, so it must be refused as a whole.
  badColour.color = "red; background:url(x)";

  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { registry.deleteStoredDraftAccount(active); }, "Active account cannot be deleted."},
      {[&] { registry.deleteStoredDraftAccount(activated.id); },
       "Activated account cannot be deleted."},
      {[&] { registry.deleteStoredDraftAccount("acct-missing"); }, "Account not found."},
      {[&] { registry.switchStoredActiveAccount("acct-missing"); }, "Account not found."},
      {[&] { registry.markAccountActivated("acct-missing"); }, "Account not found."},
      {[&] { registry.updateStoredAccountProfile("acct-missing", {}); }, "Account not found."},
      {[&] { registry.readAccountTokens("acct-missing"); }, "Account not found."},
      {[&] { registry.createDraftAccountProfile(badColour); }, "Invalid account color."},
  };
  // Comparing the whole list afterwards shows that the refused calls neither added, removed nor
  // changed a profile.
  const auto before = registry.listAccountProfiles();
  for (const auto& [attempt, text] : cases)
    EXPECT_EQ(messageOf(attempt), text);
  EXPECT_EQ(registry.listAccountProfiles(), before);

  // This registry has a storage folder of its own and is not initialised, so it has no active
  // workspace to return.
  AccountRegistry empty(std::make_shared<LocalStorage>(fixture.folder.path() / "other"),
                        page->runtime().secureStorage(), fixture.clock);
  EXPECT_EQ(messageOf([&] { empty.requireStoredActiveAccountProfile(); }),
            "Active account is not initialized.");
}

TEST_F(AccountRegistryTest, DeletingADraftRemovesItsTokensAndLocalTraces) {
  registry.initializeAccountRegistry();
  const AccountProfile draft = registry.createDraftAccountProfile({});
  registry.writeAccountTokens(draft.id, {"a", "r"});
  // The keys share their prefixes with entries of other workspaces. Deletion has to go by the id,
  // and the "keep" entry below proves that it does.
  for (const std::string prefix : {"personal-profile.account.", "push-notifications.enabled.",
                                   "push-notifications.registration."})
    fixture.local->set(prefix + draft.id, "x");
  fixture.local->set("personal-profile.account.keep", "x");

  registry.deleteStoredDraftAccount(draft.id);

  EXPECT_EQ(registry.findAccountProfile(draft.id), std::nullopt);
  EXPECT_EQ(secureItem("token.account." + draft.id), std::nullopt);
  // Searching the key names for the id also catches keys that the test did not write itself.
  for (const auto& key : fixture.local->getAllKeys())
    EXPECT_EQ(key.find(draft.id), std::string::npos) << key;
  EXPECT_TRUE(fixture.local->getString("personal-profile.account.keep"));
}

TEST_F(AccountRegistryTest, RenamingTrimsAndKeepsWhatIsNotGiven) {
  registry.initializeAccountRegistry();
  const std::string id = *registry.activeAccountId();
  AccountProfileChange change;
  change.label = "  Shop  ";
  // The flag says that an icon is given. The second change leaves it unset, and the icon "store"
  // stays.
  change.setIcon = true;
  change.icon = "store";
  EXPECT_EQ(registry.updateStoredAccountProfile(id, change).label, "Shop");

  AccountProfileChange blank;
  // The label is empty after trimming, which counts as not given, so "Shop" is kept while the
  // colour changes.
  blank.label = "   ";
  blank.color = "#000000";
  const AccountProfile kept = registry.updateStoredAccountProfile(id, blank);
  EXPECT_EQ(kept.label, "Shop");
  EXPECT_EQ(kept.icon, "store");
  EXPECT_EQ(kept.color, "#000000");
}

TEST_F(AccountRegistryTest, RemovingTheActiveBusinessActivatesADraftOrANewOne) {
  registry.initializeAccountRegistry();
  const std::string personal = *registry.activeAccountId();
  // Once activated, the personal workspace is no longer a draft that could take over when the
  // business is removed.
  registry.markAccountActivated(personal);
  const AccountProfile shop = registry.ensureBusinessAccountProfile(7, "Shop", "qvo-device");
  // The business id decides: a second call for 7 returns the existing profile and ignores the new
  // name and installation id.
  EXPECT_EQ(registry.ensureBusinessAccountProfile(7, "Other", "qvo-other"), shop);
  EXPECT_EQ(shop.installId, "qvo-device");
  EXPECT_EQ(shop.businessId, 7);
  const AccountProfile draft = registry.createDraftAccountProfile({});
  // The business has to be active here, so that its removal forces the choice of a successor.
  registry.switchStoredActiveAccount(shop.id);
  registry.writeAccountTokens(shop.id, {"shop-access", std::nullopt});

  const auto removed = registry.removeDeletedBusinessProfiles({7});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].id, shop.id);
  EXPECT_EQ(registry.activeAccountId(), draft.id);
  EXPECT_EQ(secureItem("token.account." + shop.id), std::nullopt);

  // Without a draft left, a new one is created and becomes active.
  const AccountProfile second = registry.ensureBusinessAccountProfile(8, "", "qvo-device");
  EXPECT_EQ(second.label, "Account 3");
  // Switching comes first, because an active workspace cannot be deleted and the draft is active
  // at this point.
  registry.switchStoredActiveAccount(second.id);
  registry.deleteStoredDraftAccount(draft.id);
  // Only the activated personal workspace is left besides business 8, so a new draft is created
  // and the list again holds two.
  registry.removeDeletedBusinessProfiles({8});
  const auto profiles = registry.listAccountProfiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].id, personal);
  EXPECT_EQ(profiles[1].activationState, "draft");
  EXPECT_EQ(registry.activeAccountId(), profiles[1].id);
}

TEST_F(AccountRegistryTest, AStoredActiveIdThatNamesNoWorkspaceFallsBackToTheFirst) {
  registry.initializeAccountRegistry();
  const std::string first = *registry.activeAccountId();
  // With two workspaces stored, falling back to the first is a real choice.
  registry.createDraftAccountProfile({});
  // The active id is stored apart from the list, so the two can disagree.
  fixture.local->set("accounts.active_id.v1", "acct-gone");
  registry.initializeAccountRegistry();
  EXPECT_EQ(registry.activeAccountId(), first);
}

TEST_F(AccountRegistryTest, ADamagedRegistryIsRefusedAndLeftAsItIs) {
  // The samples are valid JSON of the wrong kind, a complete profile whose database name is a path
  // out of the folder, and a profile with its required fields missing.
  const std::vector<std::string> damaged = {
      "{\"not\":\"a list\"}",
      R"([{"id":"acct-1","label":"A","color":"#000000","installId":"i",)"
      R"("databaseName":"../../etc/passwd","activationState":"draft","createdAt":"",)"
      R"("lastUsedAt":""}])",
      R"([{"id":"acct-1"}])",
  };
  for (const auto& stored : damaged) {
    fixture.local->set("accounts.registry.v1", stored);
    // rfind with position 0 tests for a prefix only; the detail after the colon is left open.
    EXPECT_EQ(messageOf([&] {
                registry.initializeAccountRegistry();
              }).rfind("The workspace registry is damaged: ", 0),
              0u)
        << stored;
    // Creating must refuse too, since saving a new list would overwrite the damaged one.
    EXPECT_EQ(messageOf([&] {
                registry.createDraftAccountProfile({});
              }).rfind("The workspace registry is damaged: ", 0),
              0u);
    EXPECT_EQ(fixture.local->getString("accounts.registry.v1"), stored);
    // The runtime sees no workspace rather than a guessed one.
    EXPECT_THROW(page->database().activeIdentity(), std::exception);
  }
}

TEST_F(AccountRegistryTest, TokensNeverLeaveSecureStorage) {
  registry.initializeAccountRegistry();
  const std::string id = *registry.activeAccountId();
  // The marker "secret-" is easy to search for in the stored values.
  registry.writeAccountTokens(id, {"secret-access", "secret-refresh"});
  for (const auto& key : fixture.local->getAllKeys())
    EXPECT_EQ(fixture.local->getString(key)->find("secret-"), std::string::npos) << key;

  // Without a host there is no credential store: token operations fail and nothing is written
  // to local storage instead.
  SecureStorageClient noHost(nullptr);
  // Sharing the local storage lets this registry know the workspace. The failures below thus come
  // from the missing credential store and not from an unknown id.
  AccountRegistry hostless(fixture.local, noHost, fixture.clock);
  EXPECT_EQ(messageOf([&] {
              hostless.writeAccountTokens(id, {"other-secret", std::nullopt});
            }),
            kSecureStorageUnavailable);
  // Reading fails as well, so a caller cannot mistake a missing store for a workspace without
  // tokens.
  EXPECT_EQ(messageOf([&] { hostless.readAccountTokens(id); }), kSecureStorageUnavailable);
  for (const auto& key : fixture.local->getAllKeys())
    EXPECT_EQ(fixture.local->getString(key)->find("other-secret"), std::string::npos) << key;

  // Clearing takes the tokens along with the list and the active id.
  registry.clearStoredAccountRegistry();
  EXPECT_EQ(secureItem("token.account." + id), std::nullopt);
  EXPECT_TRUE(registry.listAccountProfiles().empty());
  EXPECT_EQ(fixture.local->getString("accounts.active_id.v1"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::app
