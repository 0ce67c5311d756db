// Opening, closing, the statement commands and the JSON <-> SQL value mapping, through the host.
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/database_name.h"
#include "host/database/running_queries.h"
#include "host/database/sql_statements.h"
#include "host/database/sqlite_connection.h"
#include "host/printing/printing_store.h"
#include "host/services/credential_store_config.h"

#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

using SqlTest = DatabaseFixture;

// Covers the SQL side of the host: which names open, how generations change, how exec, run and
// query report results and failures, and how values cross between JSON and SQLite. Tests send
// commands through the fixture, which returns the answer or the rejection text; two work on a
// SqliteConnection directly, where they need its statement handle or control over when a stop
// arrives. A database must be opened before statements reach it. Reading the generation here
// prepares a lease without acquiring one, so plain statements keep working.
uint64_t generationOf(DatabaseFixture& fixture, const std::string& name) {
  return fixture
      .call("desktop_sqlite_prepare_lease", {{"databaseName", name}})["connectionGeneration"]
      .get<uint64_t>();
}

TEST_F(SqlTest, NameRuleDecidesWhatOpens) {
  for (const std::string name :
       {"a.db", "tenant_1-x.sqlite", "A-Z_0.9", "x", "a.db-wal.db", "wal", "a.previously"}) {
    EXPECT_EQ(open(name), (dataFolder() / name).string()) << name;
    EXPECT_TRUE(call("desktop_sqlite_exists", {{"databaseName", name}}).get<bool>()) << name;
  }
  exec("a.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1)");  // a.db now has a live log
  for (const std::string& name : std::vector<std::string>{
           "", ".hidden", "a..b", "a/b", "a b", "caf\xC3\xA9.db", "../x", "/etc/passwd", "a\\b",
           "x%2f..", "a\nb", std::string("a\0b", 3),
           // Another database's side files, the host's lock, scratch and
           // preserved files.
           "a.db-wal", "a.db-shm", "a.db-journal", "x-wal", ".host.lock", ".a.db.0123456789ab.tmp",
           "import-1-a.previous", "a.previous",
           // The host's own folders beside the databases.
           "printing", "secure-storage", "backups", "Printing", "SECURE-STORAGE"}) {
    for (const char* command : {"desktop_sqlite_open", "desktop_sqlite_exists",
                                "desktop_sqlite_close", "desktop_sqlite_reset"}) {
      EXPECT_EQ(rejection(command, {{"databaseName", name}}), "Invalid database name.")
          << command << " " << name;
    }
  }
  // The folders' owners use the names the rule keeps for them.
  for (const std::string& owned : {PrintingStore::folderUnder(dataFolder()).filename().string(),
                                   std::string(kFileStoreFolderName)})
    EXPECT_TRUE(isHostDataFolderEntry(owned)) << owned;
  // The refused names touched no file of the open databases: a.db's log is still there.
  EXPECT_TRUE(std::filesystem::exists(dataFolder() / "a.db-wal"));
  EXPECT_EQ(query("a.db", "SELECT x FROM t").dump(), R"([{"x":1}])");
  // Nothing was written outside the data folder.
  for (const auto& item : std::filesystem::recursive_directory_iterator(root.path())) {
    const auto relative = std::filesystem::relative(item.path(), dataFolder());
    EXPECT_TRUE(item.path() == dataFolder().parent_path() || relative.string().rfind("..", 0) != 0)
        << item.path();
  }
}

TEST_F(SqlTest, ReopenKeepsTheGenerationAndCloseThenOpenGivesALargerOne) {
  open("a.db");
  const uint64_t first = generationOf(*this, "a.db");
  open("b.db");
  const uint64_t other = generationOf(*this, "b.db");
  // Opening what is already open answers the same path and keeps the connection, hence the same
  // generation.
  EXPECT_EQ(open("a.db"), (dataFolder() / "a.db").string());
  EXPECT_EQ(generationOf(*this, "a.db"), first);
  EXPECT_TRUE(call("desktop_sqlite_close", {{"databaseName", "a.db"}}).is_null());
  EXPECT_EQ(rejection("desktop_sqlite_prepare_lease", {{"databaseName", "a.db"}}),
            "Desktop database is not open.");
  open("a.db");
  // The new generation must pass b.db's as well as the old one of a.db, so it repeats no number
  // seen before.
  EXPECT_GT(generationOf(*this, "a.db"), std::max(first, other));
  // Closing what is not open answers null.
  EXPECT_TRUE(call("desktop_sqlite_close", {{"databaseName", "never.db"}}).is_null());
}

TEST_F(SqlTest, ExistsReportsFilesAndRefusesFolders) {
  EXPECT_FALSE(call("desktop_sqlite_exists", {{"databaseName", "missing.db"}}).get<bool>());
  EXPECT_FALSE(std::filesystem::exists(dataFolder())) << "exists creates nothing";
  std::filesystem::create_directories(dataFolder() / "folder.db");
  EXPECT_EQ(rejection("desktop_sqlite_exists", {{"databaseName", "folder.db"}}),
            "Desktop database path is not a file.");
}

TEST_F(SqlTest, ATextFileIsNotADatabase) {
  std::filesystem::create_directories(dataFolder());
  // The failure has to come at open, not at the first statement. The file is kept, and the last
  // check shows that no half-opened connection stays behind under the name.
  std::ofstream(dataFolder() / "notes.db") << "just some text, long enough to have a header\n";
  EXPECT_EQ(rejection("desktop_sqlite_open", {{"databaseName", "notes.db"}}),
            "Unable to initialize desktop database: file is not a database");
  EXPECT_TRUE(call("desktop_sqlite_exists", {{"databaseName", "notes.db"}}).get<bool>());
  EXPECT_EQ(
      rejection("desktop_sqlite_query", {{"databaseName", "notes.db"}, {"statement", "SELECT 1"}}),
      "Desktop database is not open.");
}

TEST_F(SqlTest, RowsHaveMembersInNameOrderAndTheLaterDuplicateWins) {
  open("a.db");
  // Rows become JSON objects, whose members are sorted by name, so the column order of the SELECT
  // is lost.
  EXPECT_EQ(query("a.db", "SELECT 1 AS b, 2 AS a").dump(), R"([{"a":2,"b":1}])");
  EXPECT_EQ(query("a.db", "SELECT 1 AS x, 2 AS x").dump(), R"([{"x":2}])");
  // Names differing in case are separate members, and the order is by byte value: B is 66, _ is 95
  // and b is 98.
  EXPECT_EQ(query("a.db", "SELECT 1 AS b, 2 AS B, 3 AS _").dump(), R"([{"B":2,"_":3,"b":1}])");
  EXPECT_EQ(query("a.db", "SELECT 1 WHERE 0").dump(), "[]");
}

TEST_F(SqlTest, SqlValuesMapToJson) {
  open("a.db");
  // 9e999 is too large for a double and becomes infinity, which JSON cannot express, so it arrives
  // as null just like NULL. In the last value C3 announces a two-byte character that 28 does not
  // continue, and FF is not valid anywhere in UTF-8.
  const Json row = query("a.db",
                         "SELECT NULL AS n, 42 AS i, -9223372036854775808 AS minimum, 1.5 AS r, "
                         "9e999 AS inf, -9e999 AS ninf, 'text' AS t, x'007FFF' AS b, x'' AS e, "
                         "CAST(x'61C328FF62' AS TEXT) AS bad")[0];
  // Blobs turn into arrays of byte numbers, and each of the two bad bytes into one replacement
  // character, while a, ( and b survive. The literal is split before the b because b is a hex
  // digit and would be read into the escape.
  EXPECT_EQ(row.dump(),
            "{\"b\":[0,127,255],\"bad\":\"a\xEF\xBF\xBD(\xEF\xBF\xBD"
            "b\",\"e\":[],\"i\":42,"
            "\"inf\":null,\"minimum\":-9223372036854775808,\"n\":null,\"ninf\":null,\"r\":1.5,"
            "\"t\":\"text\"}");
}

TEST_F(SqlTest, JsonParametersMapToSql) {
  open("a.db");
  // The value column has no declared type, so SQLite converts nothing on storing and typeof shows
  // what was really bound.
  exec("a.db", "CREATE TABLE v (k INTEGER PRIMARY KEY, value)");
  // 9223372036854775807 is the largest 64-bit signed integer. One more no longer fits and is bound
  // as a real, read back as 9.223372036854776e+18, so exactness ends there. 1.0 stays a real
  // although it is a whole number.
  const Json params = Json::parse(
      R"([null, true, false, 7, -7, 9223372036854775807, 9223372036854775808, 18446744073709551615,
          2.5, -1e300, "", "نص", 1.0])");
  for (const Json& value : params)
    run("a.db", "INSERT INTO v (value) VALUES (?)", Json::array({value}));
  EXPECT_EQ(query("a.db", "SELECT typeof(value) AS type, value FROM v ORDER BY k").dump(),
            R"([{"type":"null","value":null},{"type":"integer","value":1},)"
            R"({"type":"integer","value":0},{"type":"integer","value":7},)"
            R"({"type":"integer","value":-7},{"type":"integer","value":9223372036854775807},)"
            R"({"type":"real","value":9.223372036854776e+18},)"
            R"({"type":"real","value":1.8446744073709552e+19},{"type":"real","value":2.5},)"
            R"({"type":"real","value":-1e+300},{"type":"text","value":""},)"
            R"({"type":"text","value":"نص"},{"type":"real","value":1.0}])");
  // Text that is not UTF-8 is stored as given and read back with replacement characters.
  run("a.db", "INSERT INTO v (value) VALUES (?)", Json::array({std::string("\xFF\xFEok")}));
  EXPECT_EQ(query("a.db", "SELECT value FROM v ORDER BY k DESC LIMIT 1")[0]["value"],
            "\xEF\xBF\xBD\xEF\xBF\xBDok");
  // Four bytes, FF, FE, o and k, show that the stored text is untouched. Had the replacement
  // happened on writing, two characters of three bytes each plus ok would make 8.
  EXPECT_EQ(query("a.db", "SELECT length(CAST(value AS BLOB)) AS n FROM v ORDER BY k DESC LIMIT 1")
                .dump(),
            R"([{"n":4}])");
}

TEST_F(SqlTest, RunReportsChangesAndTheLastRowId) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  EXPECT_EQ(run("a.db", "INSERT INTO t (id, name) VALUES (?, ?)", {41, "x"}).dump(),
            R"({"changes":1,"lastInsertRowId":41})");
  // With no id given, SQLite takes the largest one plus one, here 41 + 1.
  EXPECT_EQ(run("a.db", "INSERT INTO t (name) VALUES (?)", {"y"}).dump(),
            R"({"changes":1,"lastInsertRowId":42})");
  // An UPDATE inserts nothing, so the row id is still that of the last INSERT on this connection,
  // while changes counts the two rows updated.
  EXPECT_EQ(run("a.db", "UPDATE t SET name = 'z'").dump(), R"({"changes":2,"lastInsertRowId":42})");
}

TEST_F(SqlTest, StatementFailuresCarryTheirCommandsPrefix) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (id INTEGER PRIMARY KEY, a, b)");
  const auto sql = [](const std::string& statement, const Json& params) {
    return Json{{"databaseName", "a.db"}, {"statement", statement}, {"params", params}};
  };
  const std::string run2 = "INSERT INTO t (a, b) VALUES (?, ?)";
  const std::string query1 = "SELECT * FROM t WHERE a = ?";
  // The text is compared with the start of the error alone, so a case can check the command's
  // prefix and leave SQLite's own wording open.
  struct Case {
    const char* command;
    Json request;
    std::string expectedStart;
  };
  // The parameter count has to match exactly: one too few is not filled up with NULL, and one too
  // many is not dropped. A generation without a token, or a token without a generation, counts as
  // bad credentials and not as plain use.
  const std::vector<Case> cases = {
      {"desktop_sqlite_run", sql("SELECT 1", Json::array()), "Desktop SQLite run failed: "},
      {"desktop_sqlite_run", sql(run2, {1}), "Desktop SQLite run failed: "},
      {"desktop_sqlite_run", sql(run2, {1, 2, 3}), "Desktop SQLite run failed: "},
      {"desktop_sqlite_run", sql("INSERT INTO nowhere VALUES (1)", Json::array()),
       "Desktop SQLite run failed: no such table: nowhere"},
      {"desktop_sqlite_run", sql("", Json::array()), "Desktop SQLite run failed: "},
      {"desktop_sqlite_query", sql(query1, Json::array()), "Desktop SQLite query failed: "},
      {"desktop_sqlite_query", sql(query1, {1, 2}), "Desktop SQLite query failed: "},
      {"desktop_sqlite_query", sql("SELEKT 1", Json::array()),
       "Desktop SQLite query prepare failed: "},
      {"desktop_sqlite_exec", sql("CREATE TABLE t (x)", Json::array()),
       "Desktop SQLite exec failed: table t already exists"},
      {"desktop_sqlite_run", sql(run2, Json::array({1, Json::array({2})})),
       "SQLite parameters must be scalar values."},
      {"desktop_sqlite_query", sql(query1, Json::array({Json::object()})),
       "SQLite parameters must be scalar values."},
      {"desktop_sqlite_run", with(sql("SELECT 1", Json::array()), {{"connectionGeneration", 1}}),
       "Desktop database lease is expired or released."},
      {"desktop_sqlite_query", with(sql("SELECT 1", Json::array()), {{"leaseToken", "t"}}),
       "Desktop database lease is expired or released."},
      {"desktop_sqlite_exec", Json{{"databaseName", "closed.db"}, {"statement", "SELECT 1"}},
       "Desktop database is not open."},
  };
  for (const Case& c : cases) {
    const std::string text = rejection(c.command, c.request);
    // Searching backwards from position 0 can match nowhere else, so a result of 0 means that the
    // text starts this way.
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u)
        << c.command << " " << c.request.dump() << " -> " << text;
  }
  // No failed insert left a row, not even the one whose first parameter was fine and whose second
  // was an array.
  EXPECT_EQ(query("a.db", "SELECT COUNT(*) AS n FROM t").dump(), R"([{"n":0}])");
}

TEST_F(SqlTest, RunRefusesWhatWouldHideAWrite) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (id INTEGER PRIMARY KEY)");
  // A second statement would be ignored, and RETURNING would write before failing.
  EXPECT_EQ(
      rejection("desktop_sqlite_run", {{"databaseName", "a.db"},
                                       {"statement", "INSERT INTO t VALUES (1); DROP TABLE t"}}),
      "Desktop SQLite run failed: only one SQL statement may be given");
  EXPECT_EQ(
      rejection("desktop_sqlite_run",
                {{"databaseName", "a.db"}, {"statement", "INSERT INTO t VALUES (2) RETURNING id"}}),
      "Desktop SQLite run failed: the statement returns rows; run it as a query");
  // Both statements were refused before their first step: neither id 1 nor id 2 was written, and
  // the table was not dropped.
  EXPECT_EQ(query("a.db", "SELECT COUNT(*) AS n FROM t").dump(), R"([{"n":0}])");
  // Trailing blanks, semicolons and comments are fine.
  run("a.db", "INSERT INTO t VALUES (3); -- done\n  ");
  EXPECT_EQ(query("a.db", "SELECT id FROM t").dump(), R"([{"id":3}])");
}

TEST_F(SqlTest, ExecRunsBatchesAndIgnoresParams) {
  open("a.db");
  // The nested array would be refused by run and query; exec binds nothing, so it does not look at
  // the values.
  call("desktop_sqlite_exec", {{"databaseName", "a.db"},
                               {"statement",
                                "CREATE TABLE t (x); INSERT INTO t VALUES (1); "
                                "INSERT INTO t VALUES (2);"},
                               {"params", Json::array({Json::array({1}), 2})}});
  EXPECT_EQ(query("a.db", "SELECT SUM(x) AS s FROM t").dump(), R"([{"s":3}])");
  // SQLite leaves foreign keys off unless a connection turns them on, so this setting has to be
  // made at each open.
  EXPECT_EQ(query("a.db", "PRAGMA foreign_keys")[0]["foreign_keys"], 1);
  EXPECT_EQ(query("a.db", "PRAGMA journal_mode")[0]["journal_mode"], "wal");
}

TEST_F(SqlTest, OpenTransactionsBlockClosingAndSurviveAFailedStatement) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (x UNIQUE)");
  exec("a.db", "BEGIN IMMEDIATE");
  run("a.db", "INSERT INTO t VALUES (1)");
  // The constraint failure undoes its own statement but not the transaction. That is why the close
  // is still refused afterwards and the COMMIT keeps the first row.
  EXPECT_EQ(rejection("desktop_sqlite_run",
                      {{"databaseName", "a.db"}, {"statement", "INSERT INTO t VALUES (1)"}})
                .rfind("Desktop SQLite run failed: UNIQUE constraint failed", 0),
            0u);
  EXPECT_EQ(rejection("desktop_sqlite_close", {{"databaseName", "a.db"}}),
            "Desktop database has an open SQL transaction.");
  exec("a.db", "COMMIT");
  EXPECT_TRUE(call("desktop_sqlite_close", {{"databaseName", "a.db"}}).is_null());
  open("a.db");
  EXPECT_EQ(query("a.db", "SELECT x FROM t").dump(), R"([{"x":1}])");
}

TEST_F(SqlTest, MalformedRecordsRejectBeforeAnyWork) {
  // These records have a missing or mistyped field. No database is open in this test, yet the
  // errors speak of the arguments, which shows that the record is read before the database is
  // looked up.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"desktop_sqlite_open", Json::object()},
      {"desktop_sqlite_open", {{"databaseName", 5}}},
      {"desktop_sqlite_run", {{"databaseName", "a.db"}}},
      {"desktop_sqlite_run",
       {{"databaseName", "a.db"}, {"statement", "SELECT 1"}, {"params", "x"}}},
      {"desktop_sqlite_query",
       {{"databaseName", "a.db"}, {"statement", "SELECT 1"}, {"connectionGeneration", -1}}},
      {"desktop_sqlite_exec", {{"databaseName", "a.db"}, {"statement", Json::array()}}},
  };
  for (const auto& [command, request] : cases) {
    EXPECT_EQ(rejection(command, request)
                  .rfind("invalid args `request` for command `" + command + "`", 0),
              0u)
        << request.dump();
  }
  // A request of null is refused the same way as one with missing fields.
  EXPECT_EQ(rejection("desktop_sqlite_open", Json()).rfind("invalid args", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dataFolder() / "a.db"));
}

TEST_F(SqlTest, CachedStatementsStayCorrectThroughEvictionAndSchemaChanges) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (a)");
  run("a.db", "INSERT INTO t (a) VALUES (?)", {1});
  // More distinct statements than the cache holds, then the first ones again.
  for (int round = 0; round < 2; ++round) {
    // The number makes every text a statement of its own, and since a is 1 the answer must be 1 +
    // i. A cache that handed back the wrong statement would be off by the difference.
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(query("a.db", "SELECT a + " + std::to_string(i) + " AS v FROM t")[0]["v"], 1 + i);
    }
  }
  // The cached SELECT * is prepared again inside its first step after each change; its columns
  // are those of the table as it is now.
  EXPECT_EQ(query("a.db", "SELECT * FROM t").dump(), R"([{"a":1}])");
  exec("a.db", "ALTER TABLE t ADD COLUMN b DEFAULT 'new'");
  EXPECT_EQ(query("a.db", "SELECT * FROM t").dump(), R"([{"a":1,"b":"new"}])");
  run("a.db", "INSERT INTO t (a) VALUES (?)", {2});
  EXPECT_EQ(query("a.db", "SELECT * FROM t").dump(), R"([{"a":1,"b":"new"},{"a":2,"b":"new"}])");
  // A rebuild that puts the columns in another order.
  exec("a.db",
       "CREATE TABLE t2 (b, a); INSERT INTO t2 (b, a) SELECT b, a FROM t; DROP TABLE t; "
       "ALTER TABLE t2 RENAME TO t");
  // The text is the same as before the rebuild because members are sorted by name. What it proves
  // is that each value still sits under its own name; column names remembered from the old order
  // would swap them.
  EXPECT_EQ(query("a.db", "SELECT * FROM t").dump(), R"([{"a":1,"b":"new"},{"a":2,"b":"new"}])");
  exec("a.db", "DELETE FROM t");
  EXPECT_EQ(query("a.db", "SELECT * FROM t").dump(), "[]");
}

// A statement whose LIKE pattern is a parameter is compiled once: binding another pattern does not
// compile it again (each compile of a large report statement cost as much as running it).
TEST_F(SqlTest, BindingALikePatternDoesNotCompileTheStatementAgain) {
  // A connection of its own is used because the count of recompiles is read from the SQLite
  // statement, which the host's commands do not hand out.
  auto connection = SqliteConnection::openReadWrite(root.path() / "like.db");
  const std::string sql = "SELECT name FROM t WHERE name LIKE ? ESCAPE '\\' ORDER BY name";
  // The NOCASE index is what lets SQLite search a LIKE pattern by its prefix, and with it the best
  // plan depends on the pattern bound.
  connection->execBatch(
      "CREATE TABLE t (name TEXT); CREATE INDEX t_name ON t (name COLLATE NOCASE);"
      "INSERT INTO t VALUES ('apple'), ('apricot'), ('banana')");
  // The first and last patterns have a fixed prefix that an index can serve, the middle one has
  // none, so each new binding would be a reason to plan again.
  for (const char* pattern : {"ap%", "%an%", "b%"}) {
    const Json params = Json::array({pattern});
    EXPECT_FALSE(queryStatement(*connection, sql, &params).empty()) << pattern;
  }
  // The same text is passed to prepareCached to reach the statement the loop ran. The final 0
  // reads the counter without resetting it.
  EXPECT_EQ(sqlite3_stmt_status(connection->prepareCached(sql), SQLITE_STMTSTATUS_REPREPARE, 0), 0);
}

// A read that would never end is stopped from another thread while it holds the database; a write
// is never stopped, and the connection serves the next statement as usual.
TEST_F(SqlTest, InterruptStopsARunningReadButNeverAWrite) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (a)");
  // True means that a running read was found and told to stop; false means there was nothing to
  // stop.
  const auto interrupt = [&] {
    return call("desktop_sqlite_interrupt", {{"databaseName", "a.db"}}).get<bool>();
  };
  EXPECT_FALSE(interrupt());  // nothing runs

  // The reader thread writes this string and the test reads it after the join, so it needs no
  // lock.
  std::string endless;
  std::thread reader([&] {
    endless = rejection("desktop_sqlite_query",
                        {{"databaseName", "a.db"},
                         {"statement",
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                          "SELECT count(*) AS n FROM c"}});
  });
  // The reader may not have reached the database yet, in which case the answer is false. The loop
  // asks again until one stop takes hold; the recursion has no end condition, so the query cannot
  // finish first.
  while (!interrupt())
    std::this_thread::yield();
  reader.join();
  EXPECT_NE(endless.find("interrupted"), std::string::npos) << endless;

  std::atomic<bool> writing{true};
  bool stoppedAWrite = false;
  std::thread writer([&] {
    // RETURNING lets an INSERT go through the query command, so the host has to tell a write from
    // a read by the statement and not by the command's name.
    query("a.db",
          "INSERT INTO t (a) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
          "WHERE x < 200000) SELECT x FROM c RETURNING a");
    writing = false;
  });
  // The interrupt stands on the left of the || so that it is sent on every pass, even after an
  // earlier one has answered true.
  while (writing)
    stoppedAWrite = interrupt() || stoppedAWrite;
  writer.join();
  EXPECT_FALSE(stoppedAWrite);
  // All 200000 rows are there, so the write was neither stopped nor cut short by the interrupts
  // sent meanwhile.
  EXPECT_EQ(query("a.db", "SELECT count(*) AS n FROM t")[0]["n"], 200000);
  // A refused name gets the same answer from interrupt as from the other commands, instead of a
  // false that would look like an idle database.
  EXPECT_EQ(rejection("desktop_sqlite_interrupt", {{"databaseName", "../a.db"}}),
            rejection("desktop_sqlite_exists", {{"databaseName", "../a.db"}}));
}

// A stop that comes after the query registered but before its first step still stops it (SQLite's
// own interrupt is forgotten when a statement starts on an idle connection).
TEST_F(SqlTest, AStopBeforeTheFirstStepStillStopsTheQuery) {
  auto connection = SqliteConnection::openReadWrite(root.path() / "early.db");
  RunningQueries running;
  // The recursion ends at 5000000, so if the stop were lost the test would fail at ADD_FAILURE and
  // not hang.
  const std::string counting =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) "
      "SELECT count(*) AS n FROM c";
  {
    // The mark registers the query for as long as it lives, which is what gives interrupt
    // something to stop before any step has run. Its scope ends before the checks below.
    RunningQueries::Mark mark(running, "early.db", connection->handle());
    ASSERT_TRUE(running.interrupt("early.db"));
    try {
      queryStatement(*connection, counting, nullptr);
      ADD_FAILURE() << "the stopped query ran to its end";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find("interrupted"), std::string::npos) << error.what();
    }
  }
  // Once the query is over, nothing of the stop is left on the connection.
  EXPECT_FALSE(running.interrupt("early.db"));
  // The same query on the same connection now counts to the end, so the stop reached one query and
  // did not stay for the next.
  EXPECT_EQ(queryStatement(*connection, counting, nullptr)[0]["n"], 5000000);
}

TEST_F(SqlTest, HugeParametersRoundTrip) {
  open("a.db");
  exec("a.db", "CREATE TABLE t (x)");
  // 8 << 20 is 8388608 bytes, the length expected back from SQL.
  const std::string big(8 << 20, 'k');
  run("a.db", "INSERT INTO t VALUES (?)", {big});
  EXPECT_EQ(query("a.db", "SELECT length(x) AS n FROM t").dump(), R"([{"n":8388608}])");
  Json many = Json::array();
  // 40000 values for a single placeholder must end in the ordinary query error, prefix included.
  for (int i = 0; i < 40000; ++i)
    many.push_back(i);
  const std::string text =
      rejection("desktop_sqlite_query",
                {{"databaseName", "a.db"}, {"statement", "SELECT ?"}, {"params", many}});
  EXPECT_EQ(text.rfind("Desktop SQLite query failed: ", 0), 0u) << text;
}

}  // namespace
}  // namespace kestrova::host
