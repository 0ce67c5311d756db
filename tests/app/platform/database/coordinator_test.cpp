// The coordinator on its own, driving a recording adapter: admission, FIFO order, scopes and
// savepoint effects without a host in between (the runtime tests repeat the main paths through the
// real host).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/platform/database/database_errors.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {
namespace {

// Shared log of what the adapters were asked to do. Tests run units on several threads, so both
// methods take the mutex, and entries() hands out a copy that stays valid after the lock is
// released.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> log;
  std::string failOn;  // a statement (or control text) that fails
  void add(const std::string& entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex);
    return log;
  }
};

// Stands in for a database connection: it writes each call to the recorder under its own name, so
// the log shows which unit did what and in which order.
class RecordingAdapter final : public TransactionAdapter {
 public:
  RecordingAdapter(Recorder& recorder, std::string name) : recorder_(recorder), name_(name) {}
  void control(const std::string& sql) override { step(sql); }
  RunResult run(const std::string& sql, const SqlParams&) override {
    step(sql);
    return {};
  }
  std::vector<Json> getAll(const std::string& sql, const SqlParams&) override {
    step(sql);
    return {};
  }
  void release() override { recorder_.add(name_ + " release"); }

 private:
  void step(const std::string& sql) {
    // Recorded before the failure check, so a statement that fails still appears in the log.
    recorder_.add(name_ + " " + sql);
    // The match is on the exact text, and control statements pass through here too, so setting
    // failOn to "COMMIT" makes the commit itself fail.
    if (!recorder_.failOn.empty() && sql == recorder_.failOn)
      throw DatabaseError("failed: " + sql);
  }
  Recorder& recorder_;
  std::string name_;
};

const WorkspaceIdentity kIdentity{"account-1", "doviklite.db"};

// The recorder and the reported list are declared before the coordinator, so they outlive it and
// its callback can still write to them while it is being destroyed.
struct CoordinatorTest : ::testing::Test {
  Recorder recorder;
  std::vector<std::string> reported;
  TransactionCoordinator coordinator{[this](std::exception_ptr error) {
    try {
      // An exception_ptr cannot be read directly; rethrowing it is the way to reach its message.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  }};
  // Builds the function the coordinator calls to get an adapter. The name is captured by value
  // because the function is used after this call has returned, and "acquire" is logged only when
  // the coordinator really asks for an adapter.
  AdapterAcquirer acquire(const std::string& name) {
    return [this, name](const WorkspaceIdentity&) {
      recorder.add(name + " acquire");
      return std::make_unique<RecordingAdapter>(recorder, name);
    };
  }
};

// Unit A is held open by a promise while maintenance is requested, so the overlap does not depend
// on timing. Work asked for in that window is refused at once, not queued, and admission opens
// again when maintenance is over.
TEST_F(CoordinatorTest, UnitsRunOneAtATimeInCallOrderAndMaintenanceClosesAdmission) {
  std::promise<void> firstStarted;
  std::promise<void> finishFirst;
  auto first = std::async(std::launch::async, [&] {
    coordinator.transaction(kIdentity, acquire("A"), [&](TransactionContext& tx) {
      firstStarted.set_value();
      finishFirst.get_future().wait();
      tx.runAsync("INSERT A");
    });
  });
  // Waits until A is inside its work; otherwise maintenance could be admitted first and the
  // expected order would change.
  firstStarted.get_future().wait();
  std::promise<void> maintenanceRequested;
  auto maintenance = std::async(std::launch::async, [&] {
    // The second callback signals that maintenance has been requested, which happens while A is
    // still running. The first is the maintenance work itself.
    coordinator.maintenance([&] { recorder.add("maintenance"); },
                            [&] { maintenanceRequested.set_value(); });
  });
  maintenanceRequested.get_future().wait();
  EXPECT_THROW(coordinator.access(kIdentity, acquire("B"), [](PlainAccessExecutor&) {}),
               DatabaseAdmissionClosedError);
  finishFirst.set_value();
  first.get();
  maintenance.get();
  coordinator.access(kIdentity, acquire("C"),
                     [](PlainAccessExecutor& sql) { sql.runAsync("UPDATE C"); });
  // B left no entry, not even an acquire, so refusal comes before an adapter is fetched. C runs
  // without BEGIN or COMMIT because plain access opens no transaction.
  EXPECT_EQ(recorder.entries(),
            (std::vector<std::string>{"A acquire", "A BEGIN IMMEDIATE", "A INSERT A", "A COMMIT",
                                      "A release", "maintenance", "C acquire", "C UPDATE C",
                                      "C release"}));
}

TEST_F(CoordinatorTest, ScopesRefuseWorkOutsideTheirRules) {
  std::optional<TransactionContext> kept;
  coordinator.transaction(kIdentity, acquire("A"), [&](TransactionContext& tx) {
    // Keeps a copy of the context beyond the callback, to show below that a copy ends together
    // with its transaction.
    kept = tx;
    try {
      // The forbidden word is hidden behind a block comment, a line comment and lower case, so the
      // check has to skip comments and ignore case before it reads the first word.
      tx.runAsync("  /* note */ -- line\n pragma user_version = 3");
      FAIL();
    } catch (const DatabaseError& error) {
      EXPECT_STREQ(error.what(),
                   "Transaction and lifecycle SQL is not allowed on a scoped executor.");
    }
    tx.runAsync("BEGINNING_TABLE_INSERT");  // a word that only starts with BEGIN is fine
  });
  try {
    kept->runAsync("SELECT 1");
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "Transaction context is completed or invalidated.");
  }
  coordinator.access(kIdentity, acquire("B"), [](PlainAccessExecutor& sql) {
    EXPECT_THROW(sql.control("BEGIN"), DatabaseError);
    EXPECT_NO_THROW(sql.getAllAsync("pragma Foreign_Key_Check;"));
    EXPECT_NO_THROW(sql.getAllAsync("PRAGMA integrity_check"));
    EXPECT_THROW(sql.getAllAsync("PRAGMA integrity_check", {Json(1)}), DatabaseError);
    EXPECT_THROW(sql.getAllAsync("PRAGMA table_info(x)"), DatabaseError);
    EXPECT_THROW(sql.runAsync("VACUUM"), DatabaseError);
  });
}

// The callback swallows both errors and returns normally, yet the transaction must not commit: one
// failed statement invalidates the context, and the caller gets a DatabaseError after the
// rollback.
TEST_F(CoordinatorTest, ACaughtStatementFailureStillRollsBackAndEffectsFollowTheOutcome) {
  std::vector<std::string> effects;
  recorder.failOn = "INSERT BAD";
  EXPECT_THROW(coordinator.transaction(kIdentity, acquire("A"),
                                       [&](TransactionContext& tx) {
                                         tx.afterCommit([&] { effects.push_back("commit"); });
                                         tx.afterRollback([&] { effects.push_back("rb1"); });
                                         tx.afterRollback([&] { effects.push_back("rb2"); });
                                         EXPECT_THROW(tx.runAsync("INSERT BAD"), DatabaseError);
                                         try {
                                           // Refused by the context itself because of the earlier
                                           // failure; this statement would have succeeded on the
                                           // adapter.
                                           tx.runAsync("INSERT OK");
                                         } catch (const DatabaseError& error) {
                                           EXPECT_STREQ(error.what(),
                                                        "Transaction context is invalidated by a "
                                                        "SQL failure.");
                                         }
                                       }),
               DatabaseError);
  // Rollback effects run last registered first, so rb2 comes before rb1, and the commit effect
  // does not run.
  EXPECT_EQ(effects, (std::vector<std::string>{"rb2", "rb1"}));
  EXPECT_EQ(recorder.entries().back(), "A release");
  EXPECT_EQ(recorder.entries()[recorder.entries().size() - 2], "A ROLLBACK");
  // A rollback that succeeds leaves a known outcome, so the coordinator stays usable.
  EXPECT_FALSE(coordinator.uncertain());
}

// Registering an effect needs the same state of the context as running a statement. An effect
// accepted by a finished, failed or busy context might otherwise never run.
TEST_F(CoordinatorTest, EffectsAreRefusedLikeStatementsOnAContextThatCannotTakeWork) {
  // What runAsync, afterCommit and afterRollback answer on the context (each in turn).
  const auto uses = [](TransactionContext& tx) {
    std::vector<std::string> seen;
    const std::vector<std::function<void()>> operations = {[&] { tx.runAsync("INSERT LATE"); },
                                                           [&] { tx.afterCommit([] {}); },
                                                           [&] { tx.afterRollback([] {}); }};
    // Each operation has its own try block, so one refusal does not hide the answers of the next
    // two.
    for (const auto& operation : operations) {
      try {
        operation();
        seen.push_back("(accepted)");
      } catch (const DatabaseError& error) {
        seen.push_back(error.what());
      }
    }
    return seen;
  };
  recorder.failOn = "INSERT BAD";
  struct Case {
    std::string expected;
    std::function<std::vector<std::string>()> probe;
  };
  // The three states are finished, failed and busy. Each probe brings a context into its state,
  // runs the three operations on it and returns the messages.
  const std::vector<Case> cases = {
      {"Transaction context is completed or invalidated.",
       [&] {
         std::optional<TransactionContext> kept;
         coordinator.transaction(kIdentity, acquire("A"),
                                 [&](TransactionContext& tx) { kept = tx; });
         return uses(*kept);
       }},
      {"Transaction context is invalidated by a SQL failure.",
       [&] {
         std::vector<std::string> seen;
         EXPECT_THROW(coordinator.transaction(kIdentity, acquire("B"),
                                              [&](TransactionContext& tx) {
                                                EXPECT_THROW(tx.runAsync("INSERT BAD"),
                                                             DatabaseError);
                                                // Collected inside the callback, because after it
                                                // the context would be completed and would answer
                                                // with the first case's message.
                                                seen = uses(tx);
                                              }),
                      DatabaseError);
         return seen;
       }},
      {"Transaction context is busy; await work and use the nested context.",
       [&] {
         std::vector<std::string> seen;
         coordinator.transaction(kIdentity, acquire("C"), [&](TransactionContext& tx) {
           // The outer context is used while its savepoint is open. It is busy until the nested
           // work returns; work in there belongs to the nested context.
           tx.withSavepoint([&](TransactionContext&) { seen = uses(tx); });
         });
         return seen;
       }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.probe(), std::vector<std::string>(3, c.expected)) << c.expected;
}

// The work starts a statement on another thread and returns without waiting for it. The
// coordinator must report this as a broken contract instead of committing around the running
// statement.
TEST_F(CoordinatorTest, WorkThatReturnsWithAStatementInFlightBreaksTheScopeContract) {
  std::thread straggler;
  std::promise<void> inFlight;
  std::promise<void> returning;
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  class SlowAdapter final : public TransactionAdapter {
   public:
    SlowAdapter(std::promise<void>& started, std::shared_future<void> done)
        : started_(started), done_(done) {}
    void control(const std::string&) override {}
    RunResult run(const std::string&, const SqlParams&) override {
      // A promise can be set only once, so this relies on a single statement reaching the adapter;
      // the second one is turned away as busy before it gets here.
      started_.set_value();
      done_.wait();
      return {};
    }
    std::vector<Json> getAll(const std::string&, const SqlParams&) override { return {}; }

   private:
    std::promise<void>& started_;
    std::shared_future<void> done_;
  };
  auto result = std::async(std::launch::async, [&] {
    coordinator.transaction(
        kIdentity,
        [&](const WorkspaceIdentity&) { return std::make_unique<SlowAdapter>(inFlight, finished); },
        [&](TransactionContext& tx) {
          // The thread works on its own copy of the context, because the reference may be gone
          // once the callback returns. The lambda is mutable since a captured copy is otherwise
          // const.
          straggler = std::thread([tx]() mutable { tx.runAsync("INSERT LATE"); });
          // Without this wait the second statement could arrive first, and would then not be
          // refused as busy.
          inFlight.get_future().wait();
          EXPECT_THROW(tx.runAsync("INSERT SECOND"), DatabaseError);  // busy
          returning.set_value();
        });
  });
  // The late statement is released only once the work is returning, however slowly the threads
  // get there; the pause lets the coordinator see it still in flight.
  returning.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  finish.set_value();
  EXPECT_THROW(result.get(), TransactionScopeContractError);
  // The thread must be joined before its object is destroyed, or the program is terminated.
  straggler.join();
}

// A failed commit may or may not have taken effect. The coordinator therefore refuses further work
// until didClose() tells it that the database was closed.
TEST_F(CoordinatorTest, AFailedCommitMakesTheCoordinatorUncertainUntilDidClose) {
  recorder.failOn = "COMMIT";
  EXPECT_THROW(coordinator.transaction(kIdentity, acquire("A"),
                                       [](TransactionContext& tx) { tx.runAsync("INSERT"); }),
               TransactionOutcomeUnknownError);
  // No receipt can be taken while the outcome is still unknown; the same call succeeds after
  // didClose().
  EXPECT_THROW(coordinator.captureRecoveryReceipt(kIdentity), DatabaseError);
  try {
    coordinator.access(kIdentity, acquire("B"), [](PlainAccessExecutor&) {});
    FAIL();
  } catch (const DatabaseUncertainError& error) {
    EXPECT_STREQ(error.what(), "Database must be closed after an uncertain transaction outcome.");
    // The refusal carries the original commit failure as its cause, so a caller can tell why the
    // database has to be closed.
    EXPECT_TRUE(isOutcomeUnknown(error.cause()));
  }
  recorder.failOn.clear();
  coordinator.didClose();
  // The receipt is passed as the last argument of the next transaction, which marks that
  // transaction's context as a recovered one.
  const auto receipt = coordinator.captureRecoveryReceipt(kIdentity);
  coordinator.transaction(
      kIdentity, acquire("C"),
      [](TransactionContext& tx) { EXPECT_NO_THROW(assertRecoveredTransactionContext(tx)); },
      receipt);
  // The receipt belongs to another workspace identity. Capture and transaction are both inside the
  // checked expression, so an error from either satisfies it.
  EXPECT_THROW(coordinator.transaction(
                   kIdentity, acquire("D"), [](TransactionContext&) {},
                   coordinator.captureRecoveryReceipt({"account-2", "other.db"})),
               DatabaseError);
  // A transaction started without a receipt is not a recovered one, even after an earlier recovery
  // succeeded.
  coordinator.transaction(kIdentity, acquire("E"), [](TransactionContext& tx) {
    EXPECT_THROW(assertRecoveredTransactionContext(tx), DatabaseError);
  });
}

// Units run one at a time, so the inner call would wait for the outer one, which cannot end before
// the inner call returns. The coordinator throws instead of waiting.
TEST_F(CoordinatorTest, NestedWorkOnTheSameThreadIsRefusedInsteadOfHanging) {
  coordinator.transaction(kIdentity, acquire("A"), [&](TransactionContext&) {
    EXPECT_THROW(coordinator.access(kIdentity, acquire("B"), [](PlainAccessExecutor&) {}),
                 DatabaseError);
  });
}

}  // namespace
}  // namespace kestrova::app
