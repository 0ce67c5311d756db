// Start-up loading of the active workspace, the remote business settings against a loopback
// server through the host's HTTP bridge, the personal name, and local identity deletion.
#include <gtest/gtest.h>

#include "app/platform/services/startup_controller.h"
#include "app/platform/workspaces/business_sync_policy.h"
#include "app/platform/workspaces/local_identity_deletion.h"
#include "app/platform/workspaces/personal_name.h"
#include "app/platform/workspaces/standalone_reset_record.h"
#include "tests/app/platform/workspaces/workspace_fixture.h"
#include "tests/host/services/loopback_server.h"

namespace kestrova::app {
namespace {

using testing::messageOf;

struct WorkspaceServicesTest : ::testing::Test {
  // The three members depend on each other in this order: the page is opened from the fixture, and
  // the registry is a reference into the page. Replacing `page` in a test would leave `registry`
  // dangling.
  testing::WorkspaceFixture fixture;
  std::unique_ptr<WorkspacePage> page = fixture.openPage();
  AccountRegistry& registry = page->registry();

  // Creates the active account that the tests dereference from `activeAccountId()`. It starts as a
  // draft, so no database is opened until a test activates it.
  void SetUp() override { page->store().initialize(); }
};

struct StartupLoad : WorkspaceServicesTest {
  // Tokens handed to the background refresh, in order. An empty list proves that a load stopped
  // before that step.
  std::vector<std::string> refreshed;

  // The page's own sources, with the background refresh observed (and failing, as it may).
  ApplicationWorkspaceSources sources() {
    // Works on a copy, so a test can replace further sources on the result without changing those
    // of the page.
    ApplicationWorkspaceSources sources = page->startupSources();
    sources.refreshBusinessAccess = [this](const std::string& token) {
      // Recorded before the throw, so the attempt stays visible although the refresh fails. The
      // activated load below still becomes ready, which shows that this failure does not reach the
      // caller.
      refreshed.push_back(token);
      throw std::runtime_error("offline");
    };
    return sources;
  }
};

TEST_F(StartupLoad, ASignedOutOrDraftWorkspaceLoadsWithoutItsDatabase) {
  const std::string id = *registry.activeAccountId();
  // The same answer covers two causes: no token stored, and a token stored for a workspace that is
  // still a draft. In the second case the token is withheld too.
  const Json signedOut = {{"accountId", id}, {"state", nullptr}, {"accessToken", nullptr}};
  EXPECT_EQ(loadApplicationWorkspace(sources(), id), signedOut);
  registry.writeAccountTokens(id, {"access-1", "refresh-1"});
  EXPECT_EQ(loadApplicationWorkspace(sources(), id), signedOut);  // still a draft
  // The file would appear as soon as the database was opened, so its absence shows that the loader
  // decided from the registry alone.
  EXPECT_FALSE(std::filesystem::exists(fixture.databaseFile("doviklite.db")));
  EXPECT_TRUE(refreshed.empty());
}

TEST_F(StartupLoad, AnActivatedWorkspaceOpensItsDatabaseAsTheApplicationDoes) {
  const std::string id = *registry.activeAccountId();
  // Activation and a token are both required; with either missing the loader returns the empty
  // answer of the previous test.
  registry.markAccountActivated(id);
  registry.writeAccountTokens(id, {"access-1", "refresh-1"});

  // The controller gets the real loader as its second callback and passes it the scope given to
  // `start`, here the account id.
  StartupController controller(
      {[] { return true; },
       [&](const std::string& scope) { return loadApplicationWorkspace(sources(), scope); },
       {},
       {},
       {}});
  controller.start(id);
  // Read straight after `start`, with no waiting: the load has run by the time that call returns.
  // The phase is asserted first because the data below is meaningful only when ready.
  const auto view = controller.view();
  ASSERT_EQ(view.phase, StartupController::Phase::Ready);
  EXPECT_EQ(view.data["accountId"], id);
  EXPECT_EQ(view.data["accessToken"], "access-1");
  EXPECT_EQ(view.data["state"]["mode"], "personal");
  EXPECT_EQ(view.data["state"]["businessId"], nullptr);
  EXPECT_EQ(view.data["state"]["permissions"], nullptr);
  // One refresh with the stored token, made even though it throws.
  EXPECT_EQ(refreshed, std::vector<std::string>{"access-1"});
  // Migrations, the chart and the accounting check ran through the runtime.
  auto& database = page->database();
  EXPECT_TRUE(std::filesystem::exists(fixture.databaseFile("doviklite.db")));
  EXPECT_GT(database.getFirstAsync("SELECT count(*) AS n FROM __migrations")->at("n").get<int>(),
            100);
  EXPECT_EQ(*database.getFirstAsync("SELECT template_key FROM account_chart"),
            (Json{{"template_key", "general-trading"}}));
}

TEST_F(StartupLoad, ATokenOrWorkspaceChangeDuringTheLoadIsNoticed) {
  const std::string id = *registry.activeAccountId();
  registry.markAccountActivated(id);
  registry.writeAccountTokens(id, {"access-1", std::nullopt});

  auto changing = sources();
  // The registry holds "access-1" but the current token now reads "access-2", as if another
  // sign-in happened mid-load. The loader drops the result and answers as for a signed-out
  // workspace, without a refresh.
  changing.currentAccessToken = [] { return std::optional<std::string>("access-2"); };
  EXPECT_EQ(loadApplicationWorkspace(changing, id),
            (Json{{"accountId", id}, {"state", nullptr}, {"accessToken", nullptr}}));
  EXPECT_TRUE(refreshed.empty());

  // Activated and signed in, but not the active workspace. Loading it is an error and not an empty
  // answer, since the caller asked for a workspace that is no longer current.
  const AccountProfile other = registry.createDraftAccountProfile({});
  registry.markAccountActivated(other.id);
  registry.writeAccountTokens(other.id, {"other-access", std::nullopt});
  EXPECT_EQ(messageOf([&] { loadApplicationWorkspace(sources(), other.id); }),
            "Workspace changed during startup");
}

TEST_F(WorkspaceServicesTest, TheSyncPolicyTravelsThroughTheHostsHttpBridge) {
  // The handlers run on the server's threads while the test body runs on its own, so each access
  // to `seen` takes this lock.
  std::mutex mutex;
  std::vector<Json> seen;
  host::testing::LoopbackServer server([&](host::testing::LoopbackServer& s) {
    // The business id picks the answer: 404 gives an error status with a message, 5 gives a
    // success whose policy lacks its field, and others give an enabled policy. The request is
    // recorded before the choice, so failed ones count too.
    s.server.Get("/business/sync_policy",
                 [&](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(mutex);
                   seen.push_back({{"method", "GET"},
                                   {"business_id", request.get_param_value("business_id")},
                                   {"authorization", request.get_header_value("Authorization")}});
                   if (request.get_param_value("business_id") == "404") {
                     response.status = 404;
                     response.set_content(R"({"error":"Business not found"})", "application/json");
                   } else if (request.get_param_value("business_id") == "5") {
                     response.set_content(R"({"sync_policy":{}})", "application/json");
                   } else {
                     response.set_content(R"({"sync_policy":{"automatic_sync_enabled":true}})",
                                          "application/json");
                   }
                 });
    s.server.Patch(
        "/business/sync_policy", [&](const httplib::Request& request, httplib::Response& response) {
          const Json body = Json::parse(request.body);
          std::lock_guard lock(mutex);
          seen.push_back({{"method", "PATCH"},
                          {"body", body},
                          {"authorization", request.get_header_value("Authorization")}});
          // The token alone decides here, so the same call succeeds or fails depending on the
          // session.
          if (request.get_header_value("Authorization") != "Bearer owner-session") {
            response.status = 403;
            response.set_content(R"({"error":"Only the owner can change synchronisation"})",
                                 "application/json");
            return;
          }
          // Echoes the value received. An update to false that returns false therefore shows that
          // the value went out in the body and was read back from the answer.
          response.set_content(
              Json{{"sync_policy", {{"automatic_sync_enabled", body["automatic_sync_enabled"]}}}}
                  .dump(),
              "application/json");
        });
  });
  const BusinessServer business{page->runtime().bridge(), server.url("")};

  EXPECT_TRUE(fetchBusinessSyncPolicy(business, 7, "owner-session"));
  EXPECT_FALSE(updateBusinessSyncPolicy(business, 7, false, "owner-session"));
  // Caught by hand because the status must be checked besides the message; `messageOf` keeps only
  // the text.
  try {
    updateBusinessSyncPolicy(business, 7, true, "staff-session");
    FAIL();
  } catch (const BusinessSyncPolicyError& error) {
    EXPECT_STREQ(error.what(), "Only the owner can change synchronisation");
    EXPECT_EQ(error.status(), 403);
  }
  EXPECT_EQ(messageOf([&] { fetchBusinessSyncPolicy(business, 404, "owner-session"); }),
            "Business not found");
  // The status is a success, so this error comes from checking the content: a missing field is not
  // taken as "disabled".
  EXPECT_EQ(messageOf([&] { fetchBusinessSyncPolicy(business, 5, "owner-session"); }),
            "The business sync policy answer is invalid.");
  // Refused before anything is sent, which the count below confirms.
  EXPECT_EQ(messageOf([&] { fetchBusinessSyncPolicy(business, 7, ""); }),
            "A business session is required.");

  std::lock_guard lock(mutex);
  // Two requests with good answers, the refused update, and the lookups of 404 and 5 make five. A
  // sixth would mean that the call with the empty session had reached the server.
  ASSERT_EQ(seen.size(), 5u);
  // In the query the id travels as text ("7"), in the update's body as a number (7). The "Bearer "
  // prefix is added by the client functions, which were given the bare token.
  EXPECT_EQ(
      seen[0],
      (Json{{"method", "GET"}, {"business_id", "7"}, {"authorization", "Bearer owner-session"}}));
  EXPECT_EQ(seen[1], (Json{{"method", "PATCH"},
                           {"body", {{"business_id", 7}, {"automatic_sync_enabled", false}}},
                           {"authorization", "Bearer owner-session"}}));
}

TEST_F(WorkspaceServicesTest, ThePersonalNameIsCheckedBeforeItIsStored) {
  const std::string id = *registry.activeAccountId();
  const std::string key = "personal-profile.account." + id;
  // Fifty of these make 100 UTF-16 units but 200 bytes and 50 code points. That 50 pass and one
  // more letter fails shows that the limit counts UTF-16 units.
  std::string emoji50;
  for (int i = 0; i < 50; ++i)
    emoji50 += "\xF0\x9F\x98\x80";  // one emoji: two UTF-16 units
  // The padded name must stay last: the checks after the loop read what it stored, and expect
  // "Rana" without the spaces.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"   ", false},
      {std::string(101, 'a'), false},
      {std::string(100, 'a'), true},
      {emoji50, true},
      {emoji50 + "x", false},
      {"\xFF\xFE", false},  // not UTF-8
      {"  Rana  ", true},
  };
  for (const auto& [name, accepted] : cases) {
    // Clears the result of the case before; otherwise a refused name would still find a stored
    // value and the check below would fail.
    fixture.local->remove(key);
    // The name is copied into the lambda by an explicit capture because C++17 does not let a
    // lambda capture a structured binding directly.
    const std::string message =
        messageOf([&, name = name] { savePersonalName(registry, id, name, true, 42); });
    EXPECT_EQ(message,
              accepted ? "(no error)" : "Personal name must contain between 1 and 100 characters.")
        << name;
    EXPECT_EQ(fixture.local->getString(key).has_value(), accepted) << name;
  }
  const auto stored = readPersonalName(*fixture.local, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Rana");
  EXPECT_EQ(stored->userId, 42);
  EXPECT_TRUE(stored->pending);
  const std::string firstRevision = stored->revision;
  // Saving the same name again still produces a new revision, so revisions tell saves apart and
  // not names.
  EXPECT_NE(savePersonalName(registry, id, "Rana", false, 42).revision, firstRevision);
  EXPECT_EQ(messageOf([&] { savePersonalName(registry, "acct-missing", "Rana", false, 42); }),
            "Account not found.");
}

TEST_F(WorkspaceServicesTest, LocalIdentityDeletionRemovesTheDeletedAndScrubsTheRest) {
  const AccountProfile deleted = registry.ensureBusinessAccountProfile(7, "Old shop", "qvo-d");
  const AccountProfile kept = registry.ensureBusinessAccountProfile(8, "Other shop", "qvo-d");
  const AccountProfile unrelated = registry.ensureBusinessAccountProfile(9, "Third", "qvo-d");
  // Opening creates the file and closing releases it. Without this step the check that the deleted
  // workspace's file is gone would pass for a file that never existed.
  for (const auto& profile : {deleted, kept, unrelated})
    page->runtime().databaseClient().openDesktopDatabaseAsync(profile.databaseName)->closeAsync();
  // A reset left pending for the deleted workspace, which the deletion has to clear along with the
  // database.
  StandaloneResetRecord record{deleted.id, deleted.databaseName, deleted.installId, "media", {}};
  writeStandaloneResetRecord(*fixture.local, record);

  // The keys belong either to person 5 or to the deleted workspace. The number or id may end the
  // key, be followed by ":", or stand in the middle, so matching on one fixed prefix would miss
  // some of them.
  const std::vector<std::string> removedKeys = {
      "personal-profile.account.user:5",
      "user-details:v1:user:5",
      "user-interface:v1:user:5",
      "resource-guidance:v1:user:5:tab",
      "workspace-commands:v1:user:5:8",
      "ai.foreground.v2:x:person-5:y",
      "framework-sync.client." + deleted.id,
      "business.pending_join.v1." + deleted.id,
      "push-notifications.enabled." + deleted.id,
      "personal-profile.account." + deleted.id,
      "workspace-navigation:v1:" + deleted.id + ":personal",
      "resource-presentation:v1:" + deleted.id + ":7",
      "ai.foreground.v2:" + deleted.id + ":" + deleted.databaseName + ":7:chat",
  };
  // Near misses: "user:55" and "user:5x" begin like "user:5" but are other users, so a match must
  // end at a separator or at the end of the key. The last two differ from removed keys only in the
  // workspace id.
  const std::vector<std::string> keptKeys = {
      "personal-profile.account.user:55", "user-interface:v1:user:55",
      "user-interface:v1:user:5x",        "ai.foreground.v2:x:person-55:y",
      "framework-sync.client." + kept.id, "workspace-navigation:v1:" + kept.id + ":personal",
  };
  for (const auto& key : removedKeys)
    fixture.local->set(key, "1");
  for (const auto& key : keptKeys)
    fixture.local->set(key, "1");

  // The person belongs to businesses 7 and 8. The workspace of 7 is deleted; the others stay,
  // among them the active personal one and business 9, which is not on the person's list.
  LocalIdentityDeletion deletion;
  deletion.personId = 5;
  deletion.personBusinessIds = {7, 8};
  deletion.deletedWorkspaces = {deleted};
  deletion.otherWorkspaces = {registry.requireStoredActiveAccountProfile(), kept, unrelated};
  std::vector<std::string> scrubbed;
  LocalIdentityDeletionHooks hooks;
  // Stands in for the scrubbing itself and notes which business and person it was asked for, as
  // "business/person".
  hooks.scrubPersonAuditNames = [&](SqlDatabase&, int64_t businessId, int64_t personId) {
    scrubbed.push_back(std::to_string(businessId) + "/" + std::to_string(personId));
  };

  // Without the host nothing is removed.
  {
    AppRuntimeOptions options;
    // No bridge is set in these options, so the runtime has no host through which to delete a
    // database.
    options.databaseHooks.activeProfile = [] { return std::optional<WorkspaceProfile>(); };
    AppRuntime hostless(std::move(options));
    EXPECT_EQ(messageOf([&] {
                deleteLocalIdentity(hostless.database(), *fixture.local, deletion, hooks);
              }),
              "Desktop SQLite bridge is not available in this runtime.");
    // The keys survive because the failure comes before local storage is touched. Clearing them
    // first would lose the person's data while the database stayed behind.
    EXPECT_TRUE(fixture.local->getString(removedKeys.front()));
  }

  deleteLocalIdentity(page->database(), *fixture.local, deletion, hooks);

  EXPECT_FALSE(std::filesystem::exists(fixture.databaseFile(deleted.databaseName)));
  EXPECT_TRUE(std::filesystem::exists(fixture.databaseFile(kept.databaseName)));
  EXPECT_FALSE(hasPendingStandaloneReset(*fixture.local, deleted.id));
  // Only business 8 qualifies: 7 goes away with its whole database, and 9 and the personal
  // workspace are not among the person's businesses.
  EXPECT_EQ(scrubbed, std::vector<std::string>{"8/5"});
  for (const auto& key : removedKeys)
    EXPECT_FALSE(fixture.local->getString(key)) << key;
  for (const auto& key : keptKeys)
    EXPECT_TRUE(fixture.local->getString(key)) << key;
}

}  // namespace
}  // namespace kestrova::app
