// The lease protocol through the host: grants, replays, fencing, release, recovery.
#include <algorithm>

#include "base/random.h"
#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

// Drives the lease commands through the host and checks who may use a database at a given moment.
// Prepare answers the connection generation and the next epoch; acquire adds a request id and
// answers a token, which statements then carry together with the generation. A lease ends by
// release or by recovery, and an attempt whose answer was lost is settled by reconcile. Each test
// starts with a.db open and an empty table t, so the epochs count from 1.
class LeaseTest : public DatabaseFixture {
 public:
  LeaseTest() {
    open("a.db");
    exec("a.db", "CREATE TABLE t (x)");
  }

  Json prepare(const std::string& name = "a.db") {
    return call("desktop_sqlite_prepare_lease", {{"databaseName", name}});
  }

  // Acquire, reconcile and close_if_generation all take this record, so a test can send one
  // identical attempt to each of them or spoil a single field.
  static Json attempt(uint64_t generation, uint64_t epoch, const std::string& requestId,
                      const std::string& name = "a.db") {
    return {{"databaseName", name},
            {"connectionGeneration", generation},
            {"leaseEpoch", epoch},
            {"requestId", requestId}};
  }

  // Prepares and acquires; the credentials a statement carries.
  Json acquire(const std::string& requestId, const std::string& name = "a.db") {
    const Json prepared = prepare(name);
    return call("desktop_sqlite_acquire_lease",
                attempt(prepared["connectionGeneration"], prepared["leaseEpoch"], requestId, name));
  }

  // The credentials go first, so the generation and token of the grant are kept while the name and
  // recovery id are added.
  static Json recovery(const Json& credentials, const std::string& recoveryId,
                       const std::string& name = "a.db") {
    return with(credentials, {{"databaseName", name}, {"recoveryRequestId", recoveryId}});
  }

  // The statement itself is valid, so the text returned tells how the credentials were judged.
  std::string statementRejection(const Json& credentials) {
    return rejection("desktop_sqlite_query",
                     with({{"databaseName", "a.db"}, {"statement", "SELECT 1"}}, credentials));
  }
};

// The answer once the lease behind a token has ended; while a lease is in force, wrong credentials
// get kLeased instead.
constexpr const char* kExpired = "Desktop database lease is expired or released.";

TEST_F(LeaseTest, OneGrantPerEpochAndReplaysGetTheSameToken) {
  const Json prepared = prepare();
  EXPECT_EQ(prepared["leaseEpoch"], 1);
  const uint64_t g = prepared["connectionGeneration"];
  const Json granted = call("desktop_sqlite_acquire_lease", attempt(g, 1, "r1"));
  EXPECT_EQ(granted["connectionGeneration"], g);
  const std::string token = granted["leaseToken"];
  EXPECT_TRUE(isUuidText(token)) << token;
  EXPECT_TRUE(std::none_of(token.begin(), token.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      << token;

  // With r1 holding epoch 1, another request id is refused, but a repeat of r1 is a replay and
  // gets the same grant. A caller that lost the answer can therefore ask again without ending up
  // with two tokens.
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", attempt(g, 1, "r2")), kLeased);
  EXPECT_EQ(call("desktop_sqlite_acquire_lease", attempt(g, 1, "r1")), granted);
  // The request id alone does not make a replay: the epoch has to match too.
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", attempt(g, 2, "r1")), kLeased);
  // Prepare still answers under a lease. It names the epoch after the granted one and hands out no
  // access.
  EXPECT_EQ(prepare()["leaseEpoch"], 2);

  // Statements need exactly the lease's credentials.
  EXPECT_EQ(query("a.db", "SELECT 7 AS v", Json::array(), granted).dump(), R"([{"v":7}])");
  EXPECT_EQ(statementRejection(Json::object()), kLeased);
  EXPECT_EQ(statementRejection({{"connectionGeneration", g}}), kLeased);
  // The token is right but the generation is one too high, and the next case is the reverse: both
  // must match.
  EXPECT_EQ(statementRejection({{"connectionGeneration", g + 1}, {"leaseToken", token}}), kLeased);
  EXPECT_EQ(statementRejection({{"connectionGeneration", g}, {"leaseToken", randomUuidV4()}}),
            kLeased);

  // Nothing that would close or reopen the database gets through while it is leased.
  for (const char* command :
       {"desktop_sqlite_close", "desktop_sqlite_open", "desktop_sqlite_reset"})
    EXPECT_EQ(rejection(command, {{"databaseName", "a.db"}}), kLeased) << command;
}

TEST_F(LeaseTest, InvalidAttemptsAreStale) {
  const uint64_t g = prepare()["connectionGeneration"];
  // Each entry spoils one field: a generation one too high, a request id that is empty or 129
  // bytes long, and an epoch ahead of or behind the prepared 1.
  for (const Json& bad :
       {attempt(g + 1, 1, "r"), attempt(g, 1, ""), attempt(g, 1, std::string(129, 'r')),
        attempt(g, 2, "r"), attempt(g, 0, "r")}) {
    EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", bad), kStale) << bad.dump();
  }
  // A wrong generation is missing here on purpose of the protocol: reconcile answers it with
  // notAcquired instead of refusing it as stale.
  for (const Json& bad :
       {attempt(g, 0, "r"), attempt(g, 1, ""), attempt(g, 1, std::string(129, 'r'))})
    EXPECT_EQ(rejection("desktop_sqlite_reconcile_lease", bad), kStale) << bad.dump();
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", attempt(g, 1, "r", "closed.db")), kNotOpen);
  // A request id of 128 bytes is fine.
  EXPECT_NO_THROW(call("desktop_sqlite_acquire_lease", attempt(g, 1, std::string(128, 'r'))));
}

TEST_F(LeaseTest, ReconcileFencesAnAttemptThatNeverArrived) {
  const Json prepared = prepare();
  const uint64_t g = prepared["connectionGeneration"];
  const uint64_t e = prepared["leaseEpoch"];
  // The host has not seen this attempt, so reconcile answers notAcquired and also uses up the
  // epoch. Without that, the delayed acquire could still be granted after its caller had given up
  // on it.
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g, e, "lost")).dump(),
            R"({"status":"notAcquired"})");
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", attempt(g, e, "lost")), kStale);
  // A second reconcile of the same attempt changes nothing more.
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g, e, "lost"))["status"], "notAcquired");
  // Two reconciles moved the epoch by one step, not two.
  EXPECT_EQ(prepare()["leaseEpoch"], e + 1);

  // The close needs the exact fenced attempt. Another request id means somebody else may own the
  // database, another generation means this connection is not the one meant, and a repeat after
  // success is answered without error.
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, e, "other"))["status"],
            "ownershipChanged");
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g + 1, e, "lost"))["status"],
            "newerGeneration");
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, e, "lost"))["status"], "closed");
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, e, "lost"))["status"],
            "alreadyClosed");

  // The old generation never gets access again.
  open("a.db");
  const Json reopened = prepare();
  // Epochs start over at 1 on the new connection, so the larger generation is what tells old
  // attempts from new ones.
  EXPECT_GT(reopened["connectionGeneration"].get<uint64_t>(), g);
  EXPECT_EQ(reopened["leaseEpoch"], 1);
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease", attempt(g, 1, "late")), kStale);
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g, 1, "late"))["status"], "notAcquired");
  // This close succeeded for the old generation earlier; now it must leave the reopened database
  // alone.
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, e, "lost"))["status"],
            "newerGeneration");
}

TEST_F(LeaseTest, PlainUseEndsAFence) {
  const Json prepared = prepare();
  const uint64_t g = prepared["connectionGeneration"];
  call("desktop_sqlite_reconcile_lease", attempt(g, 1, "lost"));
  // A statement without credentials shows that the database is in use again, so the close for the
  // fenced attempt must no longer take it away.
  query("a.db", "SELECT 1");
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, 1, "lost"))["status"],
            "ownershipChanged");
  // So does an acquire of the next epoch (and the lease blocks the close anyway).
  call("desktop_sqlite_reconcile_lease", attempt(g, 2, "lost2"));
  // The two reconciles spent epochs 1 and 2, which leaves 3 for this acquire.
  call("desktop_sqlite_acquire_lease", attempt(g, 3, "next"));
  EXPECT_EQ(call("desktop_sqlite_close_if_generation", attempt(g, 2, "lost2"))["status"],
            "ownershipChanged");
}

TEST_F(LeaseTest, ReconcileOfAGrantedAttemptAnswersItsToken) {
  const Json granted = acquire("r1");
  const uint64_t g = granted["connectionGeneration"];
  // The answer is the original grant with a status added, so the caller ends up with the token it
  // would have got from acquire.
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g, 1, "r1")),
            with({{"status", "granted"}}, granted));
  // The lease belongs to r1, so asking about r2 answers notAcquired and spends no epoch: prepare
  // still names 2 afterwards.
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g, 1, "r2")).dump(),
            R"({"status":"notAcquired"})");
  EXPECT_EQ(prepare()["leaseEpoch"], 2);
  EXPECT_EQ(call("desktop_sqlite_reconcile_lease", attempt(g + 5, 1, "r1"))["status"],
            "notAcquired");
}

TEST_F(LeaseTest, ReleaseThenTheOldTokenIsExpiredButCanStillRecover) {
  const Json granted = acquire("r1");
  // A release now would leave a half-done transaction to the next user, so it is refused. The
  // refusal keeps the lease in force, as the COMMIT with the same credentials shows.
  exec("a.db", "BEGIN IMMEDIATE", granted);
  EXPECT_EQ(rejection("desktop_sqlite_release_lease", with(granted, {{"databaseName", "a.db"}})),
            "Desktop database has an open SQL transaction.");
  exec("a.db", "COMMIT", granted);
  // With the lease still standing, a foreign token is answered with kLeased; kExpired would
  // wrongly suggest that the lease had ended.
  EXPECT_EQ(rejection("desktop_sqlite_release_lease",
                      with(granted, {{"databaseName", "a.db"}, {"leaseToken", randomUuidV4()}})),
            kLeased);
  EXPECT_TRUE(
      call("desktop_sqlite_release_lease", with(granted, {{"databaseName", "a.db"}})).is_null());
  EXPECT_EQ(statementRejection(granted), kExpired);
  EXPECT_EQ(rejection("desktop_sqlite_release_lease", with(granted, {{"databaseName", "a.db"}})),
            kExpired);
  // Release ended the token's access to statements but not its use for recovery, because nothing
  // has used the database in between.
  EXPECT_EQ(call("desktop_sqlite_recover_lease", recovery(granted, "q1"))["status"], "closed");
  EXPECT_EQ(rejection("desktop_sqlite_prepare_lease", {{"databaseName", "a.db"}}), kNotOpen);
}

TEST_F(LeaseTest, PlainUseAfterReleaseForgetsTheReleasedToken) {
  const Json granted = acquire("r1");
  call("desktop_sqlite_release_lease", with(granted, {{"databaseName", "a.db"}}));
  // From here on the open connection may belong to another user, so the released token must not be
  // able to close it.
  query("a.db", "SELECT 1");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(granted, "q1")), kExpired);
  // An open of the already open database counts as plain use too.
  const Json second = acquire("r2");
  call("desktop_sqlite_release_lease", with(second, {{"databaseName", "a.db"}}));
  open("a.db");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(second, "q2")), kExpired);
}

TEST_F(LeaseTest, RecoveryIsRememberedForTheLast64) {
  const Json first = acquire("r0");
  // A recovery is remembered by token and recovery id together: the same pair again answers
  // alreadyClosed, while the same token with another id is expired.
  EXPECT_EQ(call("desktop_sqlite_recover_lease", recovery(first, "q0"))["status"], "closed");
  EXPECT_EQ(call("desktop_sqlite_recover_lease", recovery(first, "q0"))["status"], "alreadyClosed");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(first, "q-other")), kExpired);
  // With q0 these make 64 remembered recoveries, so q0 is still known after the loop. The one on
  // b.db is the 65th and pushes q0 out, which also shows that the databases share one memory.
  for (int i = 1; i <= 63; ++i) {
    open("a.db");
    EXPECT_EQ(call("desktop_sqlite_recover_lease",
                   recovery(acquire("r" + std::to_string(i)), "q" + std::to_string(i)))["status"],
              "closed");
  }
  EXPECT_EQ(call("desktop_sqlite_recover_lease", recovery(first, "q0"))["status"], "alreadyClosed");
  open("b.db");
  call("desktop_sqlite_recover_lease", recovery(acquire("rb", "b.db"), "qb", "b.db"));
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(first, "q0")), kExpired);
}

TEST_F(LeaseTest, RecoveryIdentityIsCheckedFirst) {
  const Json granted = acquire("r1");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(granted, std::string(129, 'q'))),
            "Invalid recovery request identity.");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(granted, "")),
            "Invalid recovery request identity.");
  // Both the id and the database are wrong here, and the id is the one reported.
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease",
                      recovery(granted, std::string(129, 'q'), "closed.db")),
            "Invalid recovery request identity.");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", recovery(granted, "q", "closed.db")),
            kExpired);
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease",
                      recovery(with(granted, {{"leaseToken", randomUuidV4()}}), "q")),
            kExpired);
  // 128 bytes is the longest id accepted. That it closes the database also shows that the refusals
  // above left the lease intact.
  EXPECT_EQ(
      call("desktop_sqlite_recover_lease", recovery(granted, std::string(128, 'q')))["status"],
      "closed");
}

TEST_F(LeaseTest, AcquireWaitsForAnUnleasedTransactionToEnd) {
  // The transaction belongs to no lease. Prepare is allowed beside it, but a grant would hand the
  // new holder somebody else's open transaction.
  exec("a.db", "BEGIN");
  const Json prepared = prepare();
  EXPECT_EQ(rejection("desktop_sqlite_acquire_lease",
                      attempt(prepared["connectionGeneration"], prepared["leaseEpoch"], "r1")),
            "Desktop database has an open SQL transaction.");
  exec("a.db", "ROLLBACK");
  EXPECT_NO_THROW(acquire("r1"));
}

TEST_F(LeaseTest, RecoveryInTheMiddleOfATransactionDiscardsItsRows) {
  // This row commits by itself before the lease, while the later one sits in a transaction that is
  // never committed; closing the connection makes SQLite roll it back.
  run("a.db", "INSERT INTO t VALUES (?)", {"kept"});
  const Json granted = acquire("r1");
  exec("a.db", "BEGIN IMMEDIATE", granted);
  run("a.db", "INSERT INTO t VALUES (?)", {"lost"}, granted);
  EXPECT_EQ(call("desktop_sqlite_recover_lease", recovery(granted, "q1"))["status"], "closed");
  open("a.db");
  EXPECT_EQ(query("a.db", "SELECT x FROM t").dump(), R"([{"x":"kept"}])");
  // Reopening does not revive the old token, and the old token does not stand in the way of a new
  // lease.
  EXPECT_EQ(statementRejection(granted), kExpired);
  EXPECT_NO_THROW(acquire("r2"));
}

}  // namespace
}  // namespace kestrova::host
