// The workspace store through the real database runtime and host: switches pass through
// closed-database maintenance, and an interrupted standalone reset is recovered from each phase.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/platform/database/database_errors.h"
#include "app/platform/workspaces/standalone_reset.h"
#include "tests/app/platform/workspaces/workspace_fixture.h"

namespace kestrova::app {
namespace {

using testing::messageOf;

// Needs the settings row with id 1 and a name that is not null: a missing row is dereferenced
// unchecked, and a null would make the conversion to text throw.
std::string businessName(DatabaseRuntime& database) {
  return database.getFirstAsync("SELECT business_name FROM app_settings WHERE id = 1")
      ->at("business_name")
      .get<std::string>();
}

// Goes through an ordinary business transaction, so it is subject to admission like any other
// work. The switch test relies on that to provoke a refusal.
void setBusinessName(DatabaseRuntime& database, const std::string& name) {
  database.withDatabaseTransaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET business_name = ? WHERE id = 1", {name});
  });
}

struct WorkspaceStoreTest : ::testing::Test {
  testing::WorkspaceFixture fixture;
  // Opened from the fixture, so it must be declared after it.
  std::unique_ptr<WorkspacePage> page = fixture.openPage();

  // An initialised store whose active workspace is activated (its database can be created).
  AccountProfile initializeActivated() {
    page->store().initialize();
    // Needs the initialised store, since the active id is dereferenced. The profile returned
    // already carries the activated state.
    return page->registry().markAccountActivated(*page->registry().activeAccountId());
  }
};

TEST_F(WorkspaceStoreTest, ASwitchLetsEarlierWorkFinishAndRefusesWorkQueuedAfterIt) {
  const AccountProfile first = initializeActivated();
  const AccountProfile second = page->registry().createDraftAccountProfile({});
  // The second workspace has to be activated as well, because its database is opened after the
  // switch.
  page->registry().markAccountActivated(second.id);
  auto& database = page->database();
  setBusinessName(database, "first shop");
  // Started under the first workspace and kept, so that its validity can be tested once another
  // workspace is active.
  const auto backgroundBefore = database.backgroundOperations().start();

  // The two signals fix the order of the threads: `entered` says the transaction is running,
  // `release` lets it finish. Without them the switch could come before or after the whole
  // transaction and prove nothing.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread earlier([&] {
    database.withDatabaseTransaction([&](TransactionContext& tx) {
      entered.set_value();
      released.wait();
      tx.runAsync("UPDATE app_settings SET business_name = 'queued before the switch'");
    });
  });
  // The switch must not be asked for before this transaction is inside, or the transaction itself
  // could be refused.
  entered.get_future().wait();
  // On its own thread because the call blocks until the earlier transaction ends, and this test is
  // what ends it.
  std::thread switcher([&] { page->store().switchAccount(second.id); });
  // Waits until the switch has really closed admission; a write tried sooner might still be
  // accepted or queued.
  while (!database.transactionCoordinator().admissionClosed())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Admission is closed from the moment the switch is asked for; the switch waits for the
  // transaction already queued.
  EXPECT_THROW(setBusinessName(database, "queued after the switch"), DatabaseAdmissionClosedError);
  // The active workspace changes only after the running work is done, so that work still ends in
  // the database it began in.
  EXPECT_EQ(page->registry().activeAccountId(), first.id);
  // Must come before the joins: the earlier thread waits for this signal and the switcher waits
  // for the earlier thread.
  release.set_value();
  earlier.join();
  switcher.join();

  EXPECT_EQ(page->registry().activeAccountId(), second.id);
  // The file name is derived from the account id, unlike that of the first workspace, which uses
  // "doviklite.db".
  EXPECT_EQ(page->database().activeIdentity(),
            (WorkspaceIdentity{second.id, "doviklite-account-" + second.id + ".db"}));
  EXPECT_EQ(businessName(database), "");  // the second workspace's own, fresh database
  // A background operation is bound to the workspace it started under, so work begun before the
  // switch cannot carry on against the new one.
  EXPECT_THROW(backgroundBefore->assertCurrent(), WorkspaceOperationCancelledError);

  // Going back shows where the held transaction was written: its update was committed to the first
  // workspace's database and not lost or moved.
  page->store().switchAccount(first.id);
  EXPECT_EQ(businessName(database), "queued before the switch");
  EXPECT_TRUE(std::filesystem::exists(fixture.databaseFile("doviklite.db")));
  EXPECT_TRUE(std::filesystem::exists(fixture.databaseFile(second.databaseName)));
}

TEST_F(WorkspaceStoreTest, StoreOperationsKeepTheViewAndRefuseUnknownWorkspaces) {
  const AccountProfile first = initializeActivated();
  setBusinessName(page->database(), "kept open");
  EXPECT_EQ(messageOf([&] { page->store().switchAccount("acct-missing"); }), "Account not found.");
  // A refused switch did not close the database of the active workspace or change it.
  EXPECT_EQ(page->registry().activeAccountId(), first.id);

  int cleared = 0;
  int reloaded = 0;
  // Another page on the same host and local storage, so it starts with the workspace the first
  // page made. The first two hooks count their calls.
  auto second = fixture.openPage({[&] { ++cleared; }, [&] { ++reloaded; }, {}});
  second->store().initialize();
  DraftAccountOptions options;
  options.label = "Branch";
  // With `true` the new draft also becomes the active workspace, and each of the two hooks runs
  // once.
  const AccountProfile draft = second->store().createDraftAccount(options, true);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(reloaded, 1);
  EXPECT_EQ(second->store().view().activeAccountId, draft.id);
  EXPECT_TRUE(second->store().view().initialized);
  EXPECT_EQ(second->store().renameAccount(draft.id, " Main branch ").label, "Main branch");
  // Being a draft is not enough to be deletable: this one is active, and the active workspace is
  // refused.
  EXPECT_EQ(messageOf([&] { second->store().deleteDraftAccount(draft.id); }),
            "Active account cannot be deleted.");
  EXPECT_EQ(second->store().markActiveAccountActivated().activationState, "activated");
  // The workspace created through the first page and the new draft; the refused deletion removed
  // neither.
  EXPECT_EQ(second->store().view().profiles.size(), 2u);
}

// A workspace with a standalone reset record at phase "media", and a marker row that the reset
// must take away.
struct StandaloneResetTest : WorkspaceStoreTest {
  AccountProfile profile;
  StandaloneResetRecord record;

  void SetUp() override {
    profile = initializeActivated();
    // Written while no reset is pending, since a pending record keeps the database closed to
    // business work.
    page->database().withDatabaseTransaction([](TransactionContext& tx) {
      tx.runAsync("INSERT INTO units (sync_id, names) VALUES ('marker-unit', '{}')");
    });
    // Releases the file before other pages open it, because recovery works on the closed database.
    page->database().closeDatabase();
    // These three identify the workspace the reset was meant for. Recovery compares them with the
    // profile, and a different install id alone is enough for a refusal.
    record.accountId = profile.id;
    record.databaseName = profile.databaseName;
    record.installId = profile.installId;
    record.phase = "media";
    record.settings = {"EUR", "DE", "Kiosk", "Main street 1", "+49 1", R"(["EUR","USD"])"};
  }
};

TEST_F(StandaloneResetTest, RecoveryResumesFromEveryPhaseAfterACrash) {
  for (const std::string crashStep :
       {"media", "reset", "migrated", "settings", "accounting", "money-accounts"}) {
    SCOPED_TRACE(crashStep);
    writeStandaloneResetRecord(*fixture.local, record);
    fixture.local->set("workspace-navigation:v1:" + profile.id + ":personal", "{}");

    std::unique_ptr<WorkspacePage> crashing;
    {
      WorkspaceStoreHooks hooks;
      auto* self = this;
      hooks.recoverStandaloneReset = [self, crashStep, &crashing](const AccountProfile& target) {
        StandaloneResetSeams seams;
        seams.checkpoint = [crashStep](std::string_view step) {
          if (step == crashStep)
            throw std::runtime_error("simulated crash");
        };
        StandaloneResetRecovery(crashing->runtime().databaseClient(), *self->fixture.local,
                                crashing->domain(), {}, seams)
            .recover(target);
      };
      crashing = fixture.openPage(hooks);
    }
    EXPECT_EQ(messageOf([&] { crashing->store().initialize(); }), "simulated crash");
    // While the record is there the workspace's database stays closed to business work.
    try {
      crashing->database().getDatabase();
      ADD_FAILURE() << "the database opened during a pending reset";
    } catch (const StandaloneResetError& pending) {
      EXPECT_STREQ(pending.what(), "An interrupted workspace reset is pending.");
      EXPECT_EQ(pending.reason(), "pending");
    }
    crashing.reset();

    // The next start finishes the reset.
    auto restarted = fixture.openPage();
    restarted->store().initialize();
    EXPECT_FALSE(hasPendingStandaloneReset(*fixture.local, profile.id));
    EXPECT_FALSE(fixture.local->getString("workspace-navigation:v1:" + profile.id + ":personal"));
    auto& database = restarted->database();
    EXPECT_FALSE(database.getFirstAsync("SELECT 1 AS n FROM units WHERE sync_id = 'marker-unit'"));
    const Json settings = *database.getFirstAsync(
        "SELECT currency, business_country, business_name, business_address, business_phone, "
        "enabled_currencies_json, allow_sale_shortage FROM app_settings WHERE id = 1");
    EXPECT_EQ(settings, (Json{{"allow_sale_shortage", 0},
                              {"business_address", "Main street 1"},
                              {"business_country", "DE"},
                              {"business_name", "Kiosk"},
                              {"business_phone", "+49 1"},
                              {"currency", "EUR"},
                              {"enabled_currencies_json", R"(["EUR","USD"])"}}));
    EXPECT_TRUE(database.getFirstAsync(std::string("SELECT 1 AS n FROM app_settings WHERE "
                                                   "updated_at GLOB '") +
                                       testing::kIsoInstantGlob + "'"));
    const auto cash = database.getAllAsync(
        "SELECT sync_id, currency, account_number IS NOT NULL AS numbered FROM money_accounts");
    EXPECT_EQ(cash, (std::vector<Json>{{{"currency", "EUR"},
                                        {"numbered", 1},
                                        {"sync_id", "seed-money-account-cash-eur"}}}));
    EXPECT_TRUE(database.getFirstAsync("SELECT 1 AS n FROM account_chart WHERE id = 1"));
    // Put the marker back for the next round.
    database.withDatabaseTransaction([](TransactionContext& tx) {
      tx.runAsync("INSERT INTO units (sync_id, names) VALUES ('marker-unit', '{}')");
    });
    database.closeDatabase();
  }
}

TEST_F(StandaloneResetTest, ARecordOfAnotherWorkspaceStateIsRefusedAndNothingIsTouched) {
  // The account id and database name still match; only the install id differs.
  record.installId = "qvo-another-install";
  writeStandaloneResetRecord(*fixture.local, record);
  auto restarted = fixture.openPage();
  EXPECT_EQ(messageOf([&] { restarted->store().initialize(); }),
            "The workspace changed before reset recovery.");
  // The record is kept after the refusal, so the reset stays pending and is not silently dropped.
  EXPECT_TRUE(hasPendingStandaloneReset(*fixture.local, profile.id));

  // A record that cannot be parsed is treated like one that does not match: the reason is
  // "changed", and recovery does not begin. The same page can be initialised again after the first
  // refusal.
  fixture.local->set(standaloneResetKey(profile.id), "{not json");
  try {
    restarted->store().initialize();
    FAIL();
  } catch (const StandaloneResetError& error) {
    EXPECT_EQ(error.reason(), "changed");
  }
  // The database kept its rows.
  fixture.local->remove(standaloneResetKey(profile.id));
  // Possible only now that the record is removed, because a pending one blocks opening. The marker
  // shows that neither refusal got as far as clearing the database.
  EXPECT_TRUE(restarted->database().getFirstAsync(
      "SELECT 1 AS n FROM units WHERE sync_id = 'marker-unit'"));
}

}  // namespace
}  // namespace kestrova::app
