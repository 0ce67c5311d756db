// Threads hammering the host's databases: no crash, no lost row, and every command either
// succeeds or rejects with one of the protocol's texts.
#include <atomic>
#include <set>
#include <thread>

#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

// Worker threads record unexpected rejections here, and the test's own thread checks them after
// joining. That way a single comparison lists them all.
class ConcurrencyTest : public DatabaseFixture {
 public:
  // Runs the command; true when accepted. A rejection must be one of the allowed texts.
  bool attempt(const std::string& command, const Json& request,
               const std::set<std::string>& allowed, Json* value = nullptr) {
    try {
      Json result = invoke(command, Json{{"request", request}});
      // Written on success alone; after a rejection the caller's value is as it was.
      if (value != nullptr)
        *value = std::move(result);
      return true;
    } catch (const CommandError& error) {
      // A rejection that is not allowed is recorded but still returns false, so the worker carries
      // on as after an ordinary refusal.
      if (allowed.count(error.what()) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        unexpected_.push_back(command + ": " + error.what());
      }
      return false;
    }
  }

  std::vector<std::string> unexpected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_;
  }

  int64_t count(const std::string& name) {
    return query(name, "SELECT COUNT(*) AS n FROM t")[0]["n"].get<int64_t>();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> unexpected_;
};

TEST_F(ConcurrencyTest, TwoThreadsOnTheirOwnDatabasesAndOneShared) {
  for (const char* name : {"a.db", "b.db", "shared.db"}) {
    open(name);
    exec(name, "CREATE TABLE t (thread TEXT, i INTEGER)");
  }
  constexpr int kRounds = 60;
  std::atomic<int64_t> sharedRows{0};
  const auto worker = [&](const std::string& own, const std::string& tag) {
    for (int i = 0; i < kRounds; ++i) {
      const Json row = Json::array({tag, i});
      // No rejection is allowed here: a lease on shared.db must not hinder a thread working on its
      // own database.
      attempt(
          "desktop_sqlite_run",
          {{"databaseName", own}, {"statement", "INSERT INTO t VALUES (?, ?)"}, {"params", row}},
          {});
      // A plain insert on the shared database gets through unless the other thread holds it.
      if (attempt("desktop_sqlite_run",
                  {{"databaseName", "shared.db"},
                   {"statement", "INSERT INTO t VALUES (?, ?)"},
                   {"params", row}},
                  {kLeased})) {
        ++sharedRows;
      }
      // A leased transaction on the shared database.
      Json prepared;
      // Preparing must succeed even while the other thread holds the lease, as it takes nothing.
      if (!attempt("desktop_sqlite_prepare_lease", {{"databaseName", "shared.db"}}, {}, &prepared))
        continue;
      Json lease;
      // Between prepare and acquire the other thread may take the lease, or take and release it so
      // that the prepared numbers are out of date. Both refusals are normal and end the round. The
      // request id, such as "first0", is unique to thread and round.
      if (!attempt("desktop_sqlite_acquire_lease",
                   with(prepared,
                        {{"databaseName", "shared.db"}, {"requestId", tag + std::to_string(i)}}),
                   {kLeased, kStale}, &lease)) {
        continue;
      }
      const Json credentials = with(lease, {{"databaseName", "shared.db"}});
      bool committed =
          attempt("desktop_sqlite_exec", with(credentials, {{"statement", "BEGIN IMMEDIATE"}}), {});
      // The chain stops at the first failed step, so the row counts as committed when BEGIN,
      // insert and COMMIT have all been accepted.
      committed = committed &&
                  attempt("desktop_sqlite_run",
                          with(credentials,
                               {{"statement", "INSERT INTO t VALUES (?, ?)"}, {"params", row}}),
                          {});
      committed = committed &&
                  attempt("desktop_sqlite_exec", with(credentials, {{"statement", "COMMIT"}}), {});
      if (committed)
        ++sharedRows;
      // Runs whether or not the commit succeeded; a lease left behind would lock both threads out
      // of later rounds.
      attempt("desktop_sqlite_release_lease", credentials, {});
    }
  };
  std::thread first(worker, "a.db", "first");
  std::thread second(worker, "b.db", "second");
  first.join();
  second.join();

  EXPECT_EQ(unexpected(), std::vector<std::string>{});
  EXPECT_EQ(count("a.db"), kRounds);
  EXPECT_EQ(count("b.db"), kRounds);
  EXPECT_EQ(count("shared.db"), sharedRows.load());
  // Two threads with 60 rounds and up to two rows a round give at most 240. More than 60 shows
  // that the shared database was not blocked for most of the run.
  EXPECT_GT(sharedRows.load(), kRounds);
}

TEST_F(ConcurrencyTest, StatementsRaceWithClosingAndReopening) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (i INTEGER)");
  constexpr int kRounds = 150;
  std::atomic<int64_t> inserted{0};
  std::thread closer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Closing and reopening may not be rejected, even with a statement under way. Each round
      // ends with an open, so the final count finds the database open.
      attempt("desktop_sqlite_close", {{"databaseName", "a.db"}}, {});
      attempt("desktop_sqlite_open", {{"databaseName", "a.db"}}, {});
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Landing between a close and an open gives the one allowed refusal, and such an insert is
      // not counted.
      if (attempt("desktop_sqlite_run",
                  {{"databaseName", "a.db"},
                   {"statement", "INSERT INTO t VALUES (?)"},
                   {"params", Json::array({i})}},
                  {kNotOpen})) {
        ++inserted;
      }
      Json rows;
      attempt("desktop_sqlite_query", {{"databaseName", "a.db"}, {"statement", "SELECT i FROM t"}},
              {kNotOpen}, &rows);
    }
  });
  closer.join();
  writer.join();
  EXPECT_EQ(unexpected(), std::vector<std::string>{});
  // Equality catches both errors: an accepted insert that was lost makes the count too low, and a
  // refused one that was written makes it too high.
  EXPECT_EQ(count("a.db"), inserted.load());
}

}  // namespace
}  // namespace kestrova::host
