// The database runtime through the real host behind the fault-injecting bridge, checked against
// the host-command log.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/platform/database/backup.h"
#include "app/platform/database/database_errors.h"
#include "app/platform/schema/runtime_migrations.h"
#include "app/platform/services/startup_controller.h"
#include "base/clock.h"
#include "testing/app_host_fixture.h"

namespace kestrova::app {
namespace {

using kestrova::testing::AppHostFixture;
using kestrova::testing::AppPage;
using kestrova::testing::FaultInjectingBridge;
using Phase = FaultInjectingBridge::Phase;

// Drives a page's database runtime over a host that logs its commands and a bridge that can lose a
// call before or after the host handles it. Tests run work through the runtime, then compare the
// errors, the rows left in the table and the order of the logged commands. The members are built
// in declaration order, since the fixture lives in the folder and the page is opened on the
// fixture. Concurrent tests hold one transaction or maintenance at a known point with promises
// while another thread queues behind it or is refused.
struct RuntimeTest : ::testing::Test {
  kestrova::testing::TempDir folder;
  AppHostFixture fixture{folder.path()};
  AppPage page = fixture.openPage("A");

  // The condition is pasted into the SQL, so the default "1" matches each row. COUNT(*) without
  // grouping yields exactly one row, which is why the result is dereferenced unchecked. It is a
  // plain access outside any transaction, so it also serves to show when plain reads are refused.
  int64_t count(const std::string& where = "1") {
    return page.database()
        .getFirstAsync("SELECT COUNT(*) AS n FROM items WHERE " + where)
        ->at("n")
        .get<int64_t>();
  }
  // Takes the context and not the page, so that the row belongs to the caller's transaction or
  // savepoint and goes away if that rolls back.
  void insert(TransactionContext& tx, const std::string& name) {
    tx.runAsync("INSERT INTO items (name) VALUES (?)", {Json(name)});
  }
  // Indexes in the log of the calls of command made by page.
  std::vector<int> indexes(const std::string& command) {
    // Positions refer to the whole log, so a result can index calls() directly and the next
    // position is the command logged right after it.
    std::vector<int> result;
    const auto calls = fixture.log()->calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].command == command)
        result.push_back(static_cast<int>(i));
    }
    return result;
  }
  // A page on the fixture's host whose active workspace comes from activeProfile.
  AppPage pageWith(const std::string& label,
                   std::function<std::optional<WorkspaceProfile>()> activeProfile) {
    // The opened page supplies the bridge; its runtime is then replaced by one over the same
    // bridge, session storage and hooks, in which just the source of the active profile differs.
    AppPage result = fixture.openPage(label);
    AppRuntimeOptions options;
    options.bridge = result.bridge;
    options.sessionStorage = fixture.session();
    options.databaseHooks = fixture.hooks();
    // Must follow the copy of the fixture's hooks, which would otherwise overwrite it.
    options.databaseHooks.activeProfile = std::move(activeProfile);
    result.runtime = std::make_unique<AppRuntime>(std::move(options));
    return result;
  }
  bool logged(const std::string& statement) {
    const auto statements = fixture.log()->statements();
    return std::find(statements.begin(), statements.end(), statement) != statements.end();
  }
};

// Turns a missing exception into the text "(no error)", so that a comparison with the expected
// message fails readably instead of passing silently.
std::string messageOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// The first transaction is held open inside its callback while a second is requested from another
// thread. The second may neither finish earlier nor prepare its lease until the first lease has
// been released.
TEST_F(RuntimeTest, TransactionsCompleteInCallOrderWithoutOverlappingLeases) {
  page.database().getDatabase();
  // The database is opened beforehand and the log cleared, so the commands of the open do not mix
  // with those of the two transactions.
  fixture.log()->clear();
  std::promise<void> firstStarted;
  std::promise<void> finishFirst;
  std::vector<std::string> completed;
  std::mutex completedMutex;
  auto first = std::async(std::launch::async, [&] {
    page.database().withDatabaseTransaction([&](TransactionContext& tx) {
      firstStarted.set_value();
      finishFirst.get_future().wait();
      insert(tx, "first");
    });
    // Recorded after the transaction call has returned, so the list shows the order of completion,
    // not of start. Both threads append to it, hence the lock.
    std::lock_guard lock(completedMutex);
    completed.push_back("first");
  });
  // Without this wait the second thread could enter its transaction first and the expected order
  // would be a matter of luck.
  firstStarted.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "second"); });
    std::lock_guard lock(completedMutex);
    completed.push_back("second");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the second is queued by now
  finishFirst.set_value();
  first.get();
  second.get();
  EXPECT_EQ(completed, (std::vector<std::string>{"first", "second"}));
  const auto prepares = indexes("desktop_sqlite_prepare_lease");
  const auto releases = indexes("desktop_sqlite_release_lease");
  ASSERT_EQ(prepares.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_GT(prepares[1], releases[0]);
  EXPECT_EQ(count(), 2);
}

// Maintenance is held on another thread while this one tries a transaction and a plain read. Both
// must fail at once: if they waited instead, the test would hang, because the maintenance is
// released only after them.
TEST_F(RuntimeTest, ARefusedAdmissionEnqueuesNothing) {
  page.database().getDatabase();
  std::promise<void> inMaintenance;
  std::promise<void> finishMaintenance;
  auto maintenance = std::async(std::launch::async, [&] {
    page.database().withDatabaseMaintenance([&](DesktopDatabaseHandle&) {
      inMaintenance.set_value();
      finishMaintenance.get_future().wait();
    });
  });
  inMaintenance.get_future().wait();
  // Cleared once the maintenance is running, so the empty log checked below covers the refused
  // calls and the end of the maintenance.
  fixture.log()->clear();
  EXPECT_THROW(page.database().withDatabaseTransaction(
                   [&](TransactionContext& tx) { insert(tx, "refused"); }),
               DatabaseAdmissionClosedError);
  EXPECT_EQ(messageOf([&] { page.database().getAllAsync("SELECT * FROM items"); }),
            "Database maintenance is pending; transaction admission is closed.");
  finishMaintenance.set_value();
  maintenance.get();
  // Has to come before count(), which sends commands of its own. That count then also shows that
  // admission is open again after maintenance.
  EXPECT_TRUE(fixture.log()->calls().empty());
  EXPECT_EQ(count(), 0);
}

TEST_F(RuntimeTest, OneStatementAtATimeAndNoLifecycleSqlInAContext) {
  std::promise<void> slowStarted;
  std::promise<void> finishSlow;
  std::shared_future<void> slowFinished = finishSlow.get_future().share();
  page.bridge->setHook([&](Phase phase, const std::string&, const Json& args) {
    // Only the one marked statement is held before it reaches the host. Its text must stay unique
    // in this test, because setting the promise a second time would throw.
    if (phase == Phase::BeforeHost && args.contains("request") &&
        args["request"].value("statement", "") == "SELECT 'slow' AS s") {
      slowStarted.set_value();
      slowFinished.wait();
    }
  });
  page.database().withDatabaseTransaction([&](TransactionContext& tx) {
    auto slow = std::async(std::launch::async, [&] { tx.getAllAsync("SELECT 'slow' AS s"); });
    slowStarted.get_future().wait();
    // The context refuses the second statement instead of queueing it. Queueing would hang here,
    // since the slow statement is released only on the next line.
    EXPECT_EQ(messageOf([&] { insert(tx, "concurrent"); }),
              "Transaction context is busy; await work and use the nested context.");
    finishSlow.set_value();
    slow.get();
    for (const char* sql : {"PRAGMA foreign_key_check", "; COMMIT", "SELECT 1; COMMIT"}) {
      EXPECT_EQ(messageOf([&] { tx.getAllAsync(sql); }),
                "Transaction and lifecycle SQL is not allowed on a scoped executor.")
          << sql;
    }
    EXPECT_EQ(messageOf([&] { tx.runAsync("; COMMIT"); }),
              "Transaction and lifecycle SQL is not allowed on a scoped executor.");
    insert(tx, "after");
  });
  // The hook refers to local promises, while the page outlives the test body, so it must be
  // removed before they go out of scope.
  page.bridge->setHook({});
  EXPECT_EQ(messageOf([&] { page.database().execAsync("DELETE FROM items; BEGIN"); }),
            "Transaction and lifecycle SQL is not allowed on a scoped executor.");
  EXPECT_TRUE(page.database().getAllAsync("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(page.database().getAllAsync("PRAGMA integrity_check").at(0).at("integrity_check"),
            "ok");
  // Only "after" is left: the busy context wrote nothing for "concurrent", the refused statements
  // did not end the transaction, and the DELETE in front of the refused BEGIN did not run either.
  EXPECT_EQ(count(), 1);
}

// The failure strikes after the host has run COMMIT, so the row is stored but the page cannot know
// it. Repeating the work could write it twice, so reads and transactions alike are refused until
// the database is closed.
TEST_F(RuntimeTest, ALostCommitAnswerBlocksEverythingUntilCloseAndTheRowIsThereOnce) {
  page.bridge->failNext(Phase::AfterHost,
                        FaultInjectingBridge::command("desktop_sqlite_exec", "COMMIT"));
  EXPECT_THROW(page.database().withDatabaseTransaction(
                   [&](TransactionContext& tx) { insert(tx, "committed"); }),
               TransactionOutcomeUnknownError);
  const std::string uncertain = "Database must be closed after an uncertain transaction outcome.";
  EXPECT_EQ(messageOf([&] { count(); }), uncertain);
  EXPECT_EQ(
      messageOf([&] {
        page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "x"); });
      }),
      uncertain);
  page.database().closeDatabase();
  // Closing is what settles the lease, through a recover command that succeeds. The two counts
  // then show that "committed" was stored exactly once and that the refused "x" left nothing.
  EXPECT_EQ(fixture.log()->calls()[indexes("desktop_sqlite_recover_lease").at(0)].outcome, "ok");
  EXPECT_EQ(count("name = 'committed'"), 1);
  EXPECT_EQ(count(), 1);
}

// An exception leaving the savepoint's callback undoes "inner" and reaches the caller, yet the
// surrounding transaction stays usable and commits "outer" and "kept", two rows in all.
TEST_F(RuntimeTest, AFailedSavepointRollsBackAloneAndRunsItsEffectsAtOnce) {
  std::vector<std::string> effects;
  page.database().withDatabaseTransaction([&](TransactionContext& tx) {
    insert(tx, "outer");
    EXPECT_THROW(tx.withSavepoint([&](TransactionContext& inner) {
      insert(inner, "inner");
      inner.afterRollback([&] { effects.push_back("first"); });
      inner.afterRollback([&] { effects.push_back("second"); });
      inner.afterCommit([&] { effects.push_back("never"); });
      throw AppError("inner work failed");
    }),
                 AppError);
    // Checked while the outer transaction is still open: rollback effects have already run, the
    // last registered first, and the after-commit effect was dropped with its savepoint.
    EXPECT_EQ(effects, (std::vector<std::string>{"second", "first"}));
    // A successful savepoint hands back its callback's value. Its after-commit effect still waits
    // for the outer commit, so "committed" appears only once the whole transaction has returned.
    const int kept = tx.withSavepoint([&](TransactionContext& inner) {
      insert(inner, "kept");
      inner.afterCommit([&] { effects.push_back("committed"); });
      return 7;
    });
    EXPECT_EQ(kept, 7);
  });
  EXPECT_EQ(effects, (std::vector<std::string>{"second", "first", "committed"}));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count("name = 'inner'"), 0);
  const auto statements = fixture.log()->statements();
  // Savepoint names are generated, so the name is read back from the log. The first match belongs
  // to the savepoint that failed, because it was opened first.
  const auto savepoint = std::find_if(statements.begin(), statements.end(), [](const auto& s) {
    return s.rfind("SAVEPOINT scoped_", 0) == 0;
  });
  ASSERT_NE(savepoint, statements.end());
  const std::string name = savepoint->substr(std::string("SAVEPOINT ").size());
  // SQLite's ROLLBACK TO undoes the changes but leaves the savepoint on its stack, so a RELEASE of
  // the same name must follow to remove it.
  EXPECT_TRUE(logged("ROLLBACK TO SAVEPOINT " + name));
  EXPECT_TRUE(logged("RELEASE SAVEPOINT " + name));
}

// The host has granted the lease but the answer is lost. The runtime asks the host to reconcile
// instead of failing, so the caller sees an ordinary successful transaction.
TEST_F(RuntimeTest, ALostGrantIsRecoveredThroughReconciliation) {
  page.database().getDatabase();
  page.bridge->failNext(Phase::AfterHost,
                        FaultInjectingBridge::command("desktop_sqlite_acquire_lease"));
  page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "granted"); });
  const auto calls = fixture.log()->calls();
  const int acquire = indexes("desktop_sqlite_acquire_lease").at(0);
  EXPECT_EQ(calls[acquire].outcome, "answer lost");
  // Reconciliation must be the very next command; a second acquire in between would ask for a
  // lease while the first might already be granted.
  EXPECT_EQ(calls[acquire + 1].command, "desktop_sqlite_reconcile_lease");
  EXPECT_EQ(count(), 1);
}

TEST_F(RuntimeTest, AGrantThatNeverHappenedIsFencedAndTheConnectionReset) {
  page.database().getDatabase();
  // The acquire never reaches the host and neither answer of reconciliation comes back: the
  // outcome stays unknown until the close reconciles, finds the attempt fenced and closes.
  page.bridge->failNext(Phase::BeforeHost,
                        FaultInjectingBridge::command("desktop_sqlite_acquire_lease"));
  // Both reconcile answers have to be lost; a single answer that came through would settle the
  // question and the transaction would not end as unknown.
  page.bridge->failNext(Phase::AfterHost,
                        FaultInjectingBridge::command("desktop_sqlite_reconcile_lease"), 2);
  EXPECT_THROW(
      page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "never"); }),
      DesktopLeaseAcquisitionUnknownError);
  EXPECT_TRUE(page.database().transactionCoordinator().uncertain());
  page.database().closeDatabase();
  const auto calls = fixture.log()->calls();
  // The lookup with at(0) is itself a check, as it throws when the close never sent this command.
  const int fenced = indexes("desktop_sqlite_close_if_generation").at(0);
  EXPECT_EQ(calls[fenced].outcome, "ok");
  // Reopened with a new generation, the workspace works again.
  page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "after"); });
  // Only "after" is counted, which shows that the callback inserting "never" left no row behind.
  EXPECT_EQ(count(), 1);
}

// Imitates a reload: the bridge is revoked inside a transaction and the runtime dropped, while the
// session storage survives. The next page must find the lease record there and settle the
// abandoned lease before it opens the database.
TEST_F(RuntimeTest, AReloadedPageIsRecoveredBeforeTheNextPageOpens) {
  page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "kept"); });
  // Read while the transaction is open, because the stored record is gone after recovery. It is
  // compared later with the id that page B sends.
  std::string recoveryRequestId;
  EXPECT_ANY_THROW(page.database().withDatabaseTransaction([&](TransactionContext& tx) {
    insert(tx, "uncommitted");
    const auto record =
        fixture.session()->getItem(std::string(kLeaseRecordPrefix) + "doviklite.db");
    ASSERT_TRUE(record);
    recoveryRequestId = Json::parse(*record)["recoveryRequestId"].get<std::string>();
    page.bridge->revoke();  // the page is reloaded away mid-transaction
    // Fails because the bridge is revoked, and the exception ends the transaction without a
    // commit.
    insert(tx, "lost");
  }));
  page.runtime.reset();

  AppPage next = fixture.openPage("B");
  next.database().getDatabase();
  const auto pageB = fixture.log()->commands("B");
  // Stops the test here if fewer than three commands were logged, since the range built next would
  // otherwise run past the end.
  ASSERT_GE(pageB.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(pageB.begin(), pageB.begin() + 3),
            (std::vector<std::string>{"desktop_sqlite_reconcile_lease",
                                      "desktop_sqlite_recover_lease", "desktop_sqlite_open"}));
  const auto calls = fixture.log()->calls();
  const auto recover = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.page == "B" && call.command == "desktop_sqlite_recover_lease";
  });
  // Page B must repeat the id stored by the first page, not make up a new one.
  EXPECT_EQ(recover->args["request"]["recoveryRequestId"], recoveryRequestId);
  EXPECT_FALSE(fixture.session()->getItem(std::string(kLeaseRecordPrefix) + "doviklite.db"));
  // "uncommitted" had reached the host but not a commit, so only "kept" survives the recovery.
  EXPECT_EQ(
      next.database().getFirstAsync("SELECT group_concat(name) AS names FROM items")->at("names"),
      "kept");
}

// The record is valid JSON but lacks the expected content. Opening a page does not yet open its
// database, so the record is in place in time, and the index of -1 shows that the open command was
// never sent.
TEST_F(RuntimeTest, ACorruptReloadRecordStopsTheOpen) {
  fixture.session()->setItem(std::string(kLeaseRecordPrefix) + "doviklite.db",
                             "{\"documentId\":1}");
  EXPECT_EQ(messageOf([&] { page.database().getDatabase(); }),
            "Invalid desktop database reload recovery record. Restart the desktop app.");
  EXPECT_EQ(fixture.log()->indexOf("desktop_sqlite_open"), -1);
}

// With the log cleared, the first command shows that the connection left open by the first
// transaction is closed before the recovered one starts. An ordinary transaction afterwards must
// not pass the same assertion.
TEST_F(RuntimeTest, ARecoveredTransactionClosesFirstAndCarriesTheFence) {
  page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "a"); });
  fixture.log()->clear();
  page.database().withRecoveredDatabaseTransaction([&](TransactionContext& tx) {
    assertRecoveredTransactionContext(tx);
    insert(tx, "b");
  });
  const auto commands = fixture.log()->commands();
  EXPECT_EQ(commands.at(0), "desktop_sqlite_close");
  EXPECT_EQ(count(), 2);
  page.database().withDatabaseTransaction([&](TransactionContext& tx) {
    EXPECT_THROW(assertRecoveredTransactionContext(tx), AppError);
  });
}

// Unlike maintenance, shutdown does not reopen admission when its callback ends. A second shutdown
// returns without running its callback, so the counter stays at 1.
TEST_F(RuntimeTest, ShutdownKeepsAdmissionClosedForTheRestOfThePage) {
  page.database().getDatabase();
  int runs = 0;
  page.database().withDatabaseShutdown([&] { ++runs; });
  page.database().withDatabaseShutdown([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(page.database().getDatabase(), DatabaseAdmissionClosedError);
  EXPECT_THROW(page.database().withDatabaseTransaction([](TransactionContext&) {}),
               DatabaseAdmissionClosedError);
}

TEST_F(RuntimeTest, MigrationForeignKeyFailuresNameTheViolations) {
  // Points the workspace at the file that the raw connection fills below, so that the migration
  // finds the child table there.
  fixture.profile.databaseName = "fk.db";
  AppPage broken = fixture.openPage("C");
  // A child row pointing at nothing, written with the checks off, then a migration that trips.
  auto raw = broken.runtime->databaseClient().openDesktopDatabaseAsync("fk.db");
  raw->execAsync(
      "PRAGMA foreign_keys = OFF; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));"
      "INSERT INTO child VALUES (1, 42); PRAGMA foreign_keys = ON;");
  raw->closeAsync();
  kestrova::testing::AppPage migrating;
  {
    auto hooks = fixture.hooks();
    // Parent 99 does not exist, so this insert is refused and row 2 is not stored. The check
    // appended to the error therefore names only row 1, which points at the missing parent 42.
    hooks.runMigrations = [](SqlDatabase& database, const MigrationOptions&) {
      database.runAsync("INSERT INTO child VALUES (2, 99)");
    };
    AppRuntimeOptions options;
    options.bridge = broken.bridge;
    options.databaseHooks = hooks;
    migrating.runtime = std::make_unique<AppRuntime>(std::move(options));
  }
  EXPECT_EQ(messageOf([&] { migrating.runtime->database().getDatabase(); }),
            "Desktop SQLite run failed: FOREIGN KEY constraint failed\nforeign_key_check: "
            "table=child, rowid=1, parent=parent, fkid=0, from=parent_id, to=id");
}

// Exports "a" and "b", adds "c", then imports the file: "c" must be gone afterwards. A cancelled
// dialog in between must make the import return false.
TEST_F(RuntimeTest, BackupExportAndImportRestoreTheExportedRows) {
  page.database().withDatabaseTransaction([&](TransactionContext& tx) {
    insert(tx, "a");
    insert(tx, "b");
  });
  // These milliseconds are 2026-01-01T00:00:00.000Z. The suggested file name carries that time
  // with dashes in place of the colons.
  ManualClock clock(1'767'225'600'000);
  const auto file = folder.path() / "saved" / "backup.db";
  std::filesystem::create_directories(file.parent_path());
  fixture.dialogs().answer(file);
  const auto saved = exportDatabaseBackup(page.database(), clock);
  ASSERT_EQ(saved, file.string());
  EXPECT_EQ(fixture.dialogs().asked().back().suggestedFileName,
            "kestrova-business-backup-main-shop-2026-01-01T00-00-00.000Z.db");

  page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "c"); });
  fixture.dialogs().answer(std::nullopt);
  EXPECT_FALSE(importDatabaseBackupFromPicker(page.database(), clock));
  fixture.dialogs().answer(file);
  std::vector<std::string> audited;
  // The callback must run once and see the imported rows: a count of 2, where the database before
  // the import held 3.
  EXPECT_TRUE(importDatabaseBackupFromPicker(page.database(), clock, [&](SqlDatabase& database) {
    audited.push_back(database.getFirstAsync("SELECT COUNT(*) AS n FROM items")->at("n").dump());
  }));
  EXPECT_EQ(audited, (std::vector<std::string>{"2"}));
  EXPECT_EQ(page.database()
                .getFirstAsync("SELECT group_concat(name, ',') AS names FROM items ORDER BY name")
                ->at("names"),
            "a,b");
  // The import must leave no file whose name starts with "import-" in the data folder; rfind at
  // position 0 gives npos exactly when the prefix is absent.
  for (const auto& entry :
       std::filesystem::directory_iterator(fixture.environment().paths.roamingData)) {
    EXPECT_EQ(entry.path().filename().string().rfind("import-", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(RuntimeTest, AWorkspaceWithTheApplicationsSchemaIsRestoredFromItsBackup) {
  // The workspace schema the application creates, with its indexes over JSON expressions.
  fixture.profile.databaseName = "shop.db";
  AppPage shop = fixture.openPage("S");
  {
    AppRuntimeOptions options;
    options.bridge = shop.bridge;
    options.sessionStorage = fixture.session();
    options.databaseHooks = fixture.hooks();
    options.databaseHooks.runMigrations = makeRuntimeMigrationsHook({});
    shop.runtime = std::make_unique<AppRuntime>(std::move(options));
  }
  const auto locations = [&] {
    return shop.database()
        .getFirstAsync("SELECT group_concat(name, ',') AS names FROM locations ORDER BY id")
        ->at("names")
        .get<std::string>();
  };
  shop.database().runAsync("INSERT INTO locations (sync_id, name) VALUES ('loc-back', 'Back')");
  const std::string saved = locations();
  ASSERT_NE(saved.find("Back"), std::string::npos);

  ManualClock clock(1'767'225'600'000);
  const auto file = folder.path() / "shop-backup.db";
  fixture.dialogs().answer(file);
  ASSERT_EQ(exportDatabaseBackup(shop.database(), clock), file.string());
  shop.database().runAsync("INSERT INTO locations (sync_id, name) VALUES ('loc-late', 'Late')");
  fixture.dialogs().answer(file);
  EXPECT_TRUE(importDatabaseBackupFromPicker(shop.database(), clock));
  EXPECT_EQ(locations(), saved);
}

TEST_F(RuntimeTest, SwitchingWorkspaceLetsQueuedWorkFinishAndRefusesLaterWork) {
  using Activate = std::function<void()>;
  struct Case {
    const char* how;
    // Receives the function that changes the active profile, so each case decides who calls it and
    // when.
    std::function<void(DatabaseRuntime&, const Activate&)> switchTo;
  };
  const std::vector<Case> cases = {
      {"through switchWorkspace",
       [](DatabaseRuntime& database, const Activate& activate) {
         database.switchWorkspace(activate);
       }},
      {"profile changed, then getDatabase",
       [](DatabaseRuntime& database, const Activate& activate) {
         // Here nobody announces the switch: getDatabase itself has to notice that the active
         // profile no longer matches the open database.
         activate();
         database.getDatabase();
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Both rounds share one fixture, so the label gives each its own files, such as
    // switch-1-first.db and switch-2-first.db, and no rows carry over.
    const std::string label = "switch-" + std::to_string(++round);
    WorkspaceProfile first = fixture.profile;
    first.databaseName = label + "-first.db";
    WorkspaceProfile second{"account-2", label + "-second.db", "activated", std::nullopt, false,
                            "Second"};
    // The active profile is replaced on the switching thread while the runtime may read it on
    // another.
    std::mutex profileMutex;
    WorkspaceProfile active = first;
    AppPage switching = pageWith(label, [&] {
      std::lock_guard lock(profileMutex);
      return std::optional<WorkspaceProfile>(active);
    });
    DatabaseRuntime& database = switching.database();
    database.getDatabase();

    std::promise<void> started;
    std::promise<void> finish;
    auto queuedBefore = std::async(std::launch::async, [&] {
      database.withDatabaseTransaction([&](TransactionContext& tx) {
        started.set_value();
        finish.get_future().wait();
        // Maintenance is pending behind this transaction: waiting for it would wait forever.
        EXPECT_THROW(database.getDatabase(), DatabaseAdmissionClosedError);
        insert(tx, "queued before");
      });
    });
    started.get_future().wait();
    auto switched = std::async(std::launch::async, [&] {
      c.switchTo(database, [&] {
        std::lock_guard lock(profileMutex);
        active = second;
      });
    });
    // Waits until the switch has closed admission. The second condition ends the loop if the
    // switch finishes or throws without doing so, which would otherwise spin forever.
    while (!database.transactionCoordinator().admissionClosed() &&
           switched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::this_thread::yield();
    }
    // (Asked only while the switch waits: otherwise this would queue behind the held transaction.)
    const bool admissionClosed = database.transactionCoordinator().admissionClosed();
    EXPECT_TRUE(admissionClosed);
    if (admissionClosed) {
      EXPECT_THROW(database.withDatabaseTransaction(
                       [&](TransactionContext& tx) { insert(tx, "queued after"); }),
                   DatabaseAdmissionClosedError);
    }
    // The switch waits behind the held transaction, so that one must be released before either
    // result can be collected.
    finish.set_value();
    EXPECT_NO_THROW(queuedBefore.get());
    switched.get();

    database.withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "after switch"); });
    const auto names = [&](const std::string& sql) {
      return database.getFirstAsync(sql)->at("names");
    };
    EXPECT_EQ(names("SELECT group_concat(name) AS names FROM items"), "after switch");
    // The runtime now serves the second workspace, so the first file is opened by name through the
    // client. It must hold the row of the transaction that was admitted before the switch.
    auto old = switching.runtime->databaseClient().openDesktopDatabaseAsync(first.databaseName);
    EXPECT_EQ(old->getFirstAsync("SELECT group_concat(name) AS names FROM items")->at("names"),
              "queued before");
    old->closeAsync();
    EXPECT_EQ(fixture.log()->indexOf("desktop_sqlite_recover_lease"), -1);
  }
}

// A maintenance task may open the database itself even while another maintenance is pending,
// whereas an ordinary transaction in that position is refused.
TEST_F(RuntimeTest, MaintenanceTasksOpenTheDatabaseWhileOtherMaintenanceWaits) {
  page.database().getDatabase();
  const auto generation = [&] {
    return page.database().backgroundOperations().currentIdentity()->generation;
  };
  const uint64_t before = generation();
  std::promise<void> firstRunning;
  std::vector<std::string> opened;
  std::mutex openedMutex;
  const auto open = [&](const std::string& who) {
    page.database().getDatabase();
    std::lock_guard lock(openedMutex);
    opened.push_back(who);
  };
  auto first = std::async(std::launch::async, [&] {
    page.database().withClosedDatabaseMaintenance([&] {
      firstRunning.set_value();
      // Each maintenance request raises the generation by one. From 5, say, the running task makes
      // it 6 and the second request 7, which ends the loop.
      while (generation() < before + 2)  // the second maintenance has been requested
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and published
      open("first");
    });
  });
  // The second request must come after the first task is running, or their order would not be
  // fixed.
  firstRunning.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    page.database().withClosedDatabaseMaintenance([&] { open("second"); });
  });
  EXPECT_NO_THROW(first.get());
  EXPECT_NO_THROW(second.get());
  EXPECT_EQ(opened, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(count(), 0);
}

// The stored rows belong to "account-old", while the restoring workspace is "account-1". After the
// import, the single row of each table must carry the new owner.
TEST_F(RuntimeTest, ARestoredBackupGivesItsPointOfSaleDraftsToTheRestoringWorkspace) {
  const std::vector<std::string> tables = {"pos_carts", "pos_return_drafts"};
  for (const auto& table : tables) {
    page.database().execAsync("CREATE TABLE " + table +
                              " (id INTEGER PRIMARY KEY, account_id TEXT NOT NULL)");
    page.database().runAsync("INSERT INTO " + table + " (account_id) VALUES ('account-old')");
  }
  ManualClock clock(1'767'225'600'000);
  const auto file = folder.path() / "backup.db";
  fixture.dialogs().answer(file);
  ASSERT_EQ(exportDatabaseBackup(page.database(), clock), file.string());
  fixture.dialogs().answer(file);
  ASSERT_TRUE(importDatabaseBackupFromPicker(page.database(), clock));
  for (const auto& table : tables) {
    EXPECT_EQ(page.database()
                  .getFirstAsync("SELECT group_concat(account_id) AS owners FROM " + table)
                  ->at("owners"),
              "account-1")
        << table;
  }
}

// The business row alone must stop the import. The number of dialogs is compared with the number
// before, and the log must hold no import command.
TEST_F(RuntimeTest, ImportIntoAWorkspaceLinkedToABusinessFailsBeforeAnyDialog) {
  page.database().execAsync(
      "CREATE TABLE business_context_state (id INTEGER PRIMARY KEY, mode TEXT, business_id TEXT)");
  page.database().runAsync("INSERT INTO business_context_state VALUES (1, 'business', 'biz-1')");
  ManualClock clock;
  const size_t dialogsBefore = fixture.dialogs().asked().size();
  EXPECT_THROW(importDatabaseBackupFromPicker(page.database(), clock),
               BackupImportRequiresDisconnectedWorkspaceError);
  EXPECT_EQ(fixture.dialogs().asked().size(), dialogsBefore);
  EXPECT_EQ(fixture.log()->indexOf("desktop_sqlite_import_backup"), -1);
}

// The lost COMMIT answer leaves the database uncertain, so the first load fails in count(). The
// retry runs the recover callback, which closes the database, and then loads again: the value 1
// shows that the sale had been committed once.
TEST_F(RuntimeTest, StartupRetryRecoversAnUncertainDatabaseThroughClose) {
  page.bridge->failNext(Phase::AfterHost,
                        FaultInjectingBridge::command("desktop_sqlite_exec", "COMMIT"));
  EXPECT_THROW(
      page.database().withDatabaseTransaction([&](TransactionContext& tx) { insert(tx, "sale"); }),
      TransactionOutcomeUnknownError);
  StartupController::Callbacks callbacks;
  callbacks.initialize = [] { return true; };
  callbacks.load = [&](const std::string&) -> Json { return count(); };
  callbacks.recover = [&] { page.database().closeDatabase(); };
  StartupController controller(callbacks);
  controller.start("account-1");
  EXPECT_EQ(controller.view().phase, StartupController::Phase::Failed);
  controller.retry();
  EXPECT_EQ(controller.view().phase, StartupController::Phase::Ready);
  EXPECT_EQ(controller.view().data, 1);
}

}  // namespace
}  // namespace kestrova::app
