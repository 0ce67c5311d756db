// The printing store file: schema, housekeeping by age and recovery of interrupted submissions.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"
#include "host/printing/process_identity.h"
#include "printing_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Exercises the store through the SQLite file it leaves in a temporary folder. A test opens the
// store once to create the tables, plants or backdates rows through RawStore, and opens it again.
// That later open is the operation under test, because cleaning up and recovering happen while
// opening, so rows must be planted between the two calls. Outcomes are read back with plain SQL
// and by looking at the scratch folders, which carry the attempt ids as names.
class PrintingStoreTest : public PrintingHostTest {
 protected:
  // Opening a store runs housekeeping and recovery, as every printing command does.
  void open() { PrintingStore::open(roaming()); }

  // The receipt id is derived from the attempt id, so rows with different ids do not collide in
  // the unique index on original receipts. The default printer is shared, so two submitting rows
  // need different printers.
  void insertAttempt(const std::string& id, const std::string& purpose, const std::string& status,
                     const std::string& printer = kQueue, const std::string& extra = "") {
    // The status is written into the JSON as well as the column, since the store keeps it in both
    // places and the two have to agree.
    Json payload = receiptAttempt(id, "receipt-" + id, purpose);
    payload["status"] = status;
    RawStore raw(roaming());
    // created_at and owner_pid are left out: the first defaults to the current time until age()
    // moves it, the second stays NULL until setSubmitting() fills it.
    raw.exec(
        "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,payload) VALUES "
        "('" +
        id + "','" + std::string(kScope) + "','receipt-" + id + "','" + purpose + "','" + status +
        "','" + printer + "','" + payload.dump() + "')" + extra);
  }

  // Turns a planted row into an interrupted submission owned by the given process. Without a token
  // the payload gets no hostOwnerStart, which leaves the pid as the row's sole trace of its owner.
  void setSubmitting(const std::string& id, int64_t pid, const std::optional<std::string>& token) {
    RawStore raw(roaming());
    // This becomes the inner argument of the outer json_set. With token "t" the result is
    // json_set(json_set(payload,'$.hostOwnerStart','t'),'$.status','submitting'); without one the
    // inner call is just payload.
    const std::string tokenSql =
        token ? "json_set(payload,'$.hostOwnerStart','" + *token + "')" : "payload";
    raw.exec("UPDATE attempts SET status='submitting',owner_pid=" + std::to_string(pid) +
             ",payload=json_set(" + tokenSql + ",'$.status','submitting') WHERE id='" + id + "'");
  }

  // The new time comes from SQLite's own clock, in the same UTC text format as the
  // CURRENT_TIMESTAMP default, so aged and fresh rows compare correctly. The where argument is a
  // bare SQL condition, and "1" selects the whole table.
  void age(const std::string& table, const std::string& where, int days) {
    RawStore(roaming()).exec("UPDATE " + table + " SET created_at=datetime('now','-" +
                             std::to_string(days) + " days') WHERE " + where);
  }

  // Sums up a row as status, error code or "-", and the JSON type of its document: "object" while
  // it is kept, "null" once it is cleared. A deleted row reads as "NULL". The payload needs a
  // document key, because json_type of a missing path is SQL NULL and would turn the whole
  // concatenation into NULL.
  std::string status(const std::string& id) {
    return RawStore(roaming()).scalar(
        "SELECT status||' '||ifnull(json_extract(payload,"
        "'$.errorCode'),'-')||' '||json_type(payload,'$.document')"
        " FROM attempts WHERE id='" +
        id + "'");
  }
};

// The pid of a process that has exited and been reaped.
int64_t deadPid() {
  // Reaping matters: until waitpid collects the child it remains a zombie that still occupies its
  // pid, and a liveness check could find it.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be flushed a second time.
  if (child == 0)
    ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(PrintingStoreTest, FreshFolderGetsExactlyTheSchemaAndReopeningChangesNothing) {
  // Guards the premise that open() itself creates the folder.
  EXPECT_FALSE(std::filesystem::exists(printingFolder()));
  open();
  EXPECT_TRUE(std::filesystem::is_regular_file(printingFolder() / "receipts-v1.sqlite"));
  // The automatic indexes behind the primary keys have no SQL text, so ifnull turns their NULL
  // into the empty string expected below. Ordering by name makes the row order predictable.
  const std::string master =
      "SELECT type,name,tbl_name,ifnull(sql,'') FROM sqlite_master ORDER BY name";
  const Rows schema = RawStore(roaming()).rows(master);
  // SQLite stores the text of a CREATE statement, so this comparison covers spacing and wording
  // too: changing the store's SQL even cosmetically means changing this list.
  const Rows expected = {
      {"table", "attempts", "attempts",
       "CREATE TABLE attempts(id TEXT PRIMARY KEY, scope TEXT NOT NULL, receipt_id TEXT NOT NULL, "
       "purpose TEXT NOT NULL, status TEXT NOT NULL, printer_id TEXT NOT NULL, owner_pid INTEGER, "
       "payload TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"index", "original_receipt", "attempts",
       "CREATE UNIQUE INDEX original_receipt ON attempts(scope,receipt_id) WHERE "
       "purpose='original'"},
      {"index", "printer_submission", "attempts",
       "CREATE UNIQUE INDEX printer_submission ON attempts(printer_id) WHERE status='submitting'"},
      {"table", "profiles", "profiles",
       "CREATE TABLE profiles(scope TEXT PRIMARY KEY, configuration TEXT NOT NULL)"},
      {"index", "scope_history", "attempts",
       "CREATE INDEX scope_history ON attempts(scope,created_at DESC,id DESC)"},
      {"table", "settings", "settings",
       "CREATE TABLE settings(scope TEXT PRIMARY KEY, revision TEXT NOT NULL, value TEXT NOT NULL, "
       "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
      {"index", "settings_history", "settings",
       "CREATE INDEX settings_history ON settings(created_at)"},
      {"index", "sqlite_autoindex_attempts_1", "attempts", ""},
      {"index", "sqlite_autoindex_profiles_1", "profiles", ""},
      {"index", "sqlite_autoindex_settings_1", "settings", ""},
  };
  EXPECT_EQ(schema, expected);
  // WAL mode is recorded in the database file, so a new connection sees it without setting it.
  EXPECT_EQ(RawStore(roaming()).scalar("PRAGMA journal_mode"), "wal");
  // Two further opens show that creating the schema can be repeated on an existing file.
  open();
  open();
  EXPECT_EQ(RawStore(roaming()).rows(master), expected);
}

TEST_F(PrintingStoreTest, UnusableFolderIsStorageFailed) {
  std::filesystem::create_directories(roaming());
  // A regular file with the folder's name makes creating the folder, and thus the database in it,
  // impossible. The parent has to exist first or this file could not be written.
  std::ofstream(printingFolder()) << "a file where the folder belongs";
  try {
    open();
    FAIL() << "open should fail";
  } catch (const PrintingError& error) {
    // STREQ compares the characters; the message is the bare error code.
    EXPECT_STREQ(error.what(), "printing.storage_failed");
  }
}

TEST_F(PrintingStoreTest, SecondSubmittingRowForOnePrinterIsRefused) {
  open();
  insertAttempt("00000000-0000-4000-8000-000000000001", "original", "submitting");
  // This row has another id, another receipt and another purpose, so the shared printer is the one
  // thing left to violate: the partial index printer_submission.
  EXPECT_THROW(insertAttempt("00000000-0000-4000-8000-000000000002", "reprint", "submitting"),
               std::runtime_error);
  // The limit is per printer, so a different queue is accepted while the first one is busy.
  insertAttempt("00000000-0000-4000-8000-000000000003", "reprint", "submitting", "Other Queue");
}

TEST_F(PrintingStoreTest, RecoveryMarksDeadOwnersUnknownAndKeepsLiveOnes) {
  open();
  // A live process other than this one.
  const pid_t sleeper = ::fork();
  // The child turns into sleep under the same pid. Thirty seconds outlasts the test, yet ends the
  // process by itself if an assertion returns early.
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  std::optional<std::string> sleeperToken;
  // The token may not be readable at the first try. The loop is bounded, so a lasting failure ends
  // in the assertion below and not in a hang.
  for (int i = 0; i < 200 && !sleeperToken; ++i)
    sleeperToken = processStartToken(sleeper);
  ASSERT_TRUE(sleeperToken);

  // The flag recovered tells whether reopening should give the row up as unknown.
  struct Case {
    const char* id;
    int64_t pid;
    std::optional<std::string> token;
    bool recovered;
  };
  // An owner counts as alive when its pid runs and the start token matches. The first row fails on
  // the pid, the last two on the token alone.
  const std::vector<Case> cases = {
      {"00000000-0000-4000-8000-00000000000a", deadPid(), std::nullopt, true},
      {"00000000-0000-4000-8000-00000000000b", sleeper, sleeperToken, false},
      {"00000000-0000-4000-8000-00000000000c", currentProcessId(), currentProcessStartToken(),
       false},
      // The same pid as a live process but another start: the id was reused, the owner is gone.
      {"00000000-0000-4000-8000-00000000000d", sleeper, "another-boot/12345", true},
      {"00000000-0000-4000-8000-00000000000e", currentProcessId(), "another-boot/1", true},
  };
  int printer = 0;
  for (const auto& c : cases) {
    // The queues are numbered because the schema allows one submitting row per printer, and five
    // such rows exist at once here.
    insertAttempt(c.id, "original", "prepared", "Queue " + std::to_string(printer++));
    setSubmitting(c.id, c.pid, c.token);
    // The scratch folder and its picture show whether recovery also cleans up on disk.
    std::filesystem::create_directories(printingFolder() / c.id);
    std::ofstream(printingFolder() / c.id / "receipt.png") << "png";
  }
  open();
  for (const auto& c : cases) {
    // A recovered row keeps its document: the outcome is unknown, and age alone removes documents.
    const std::string expected =
        c.recovered ? "unknown printing.outcome_unknown object" : "submitting - object";
    EXPECT_EQ(status(c.id), expected) << c.id;
    EXPECT_EQ(std::filesystem::exists(printingFolder() / c.id), !c.recovered) << c.id;
  }
  // A recovered row must also lose its owner token; rows still submitting keep theirs and are
  // excluded.
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT count(*) FROM attempts WHERE "
                                       "json_extract(payload,'$.hostOwnerStart') IS NOT NULL "
                                       "AND status<>'submitting'"),
            "0");
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

TEST_F(PrintingStoreTest, RecoveryNeverDeletesOutsideThePrintingFolder) {
  open();
  const auto outside = temp_.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  // A scratch folder that is a link out of the printing folder, and a row whose id is a path.
  const std::string linked = "00000000-0000-4000-8000-0000000000aa";
  insertAttempt(linked, "original", "prepared", "Queue A");
  setSubmitting(linked, deadPid(), std::nullopt);
  // Deleting through this link would reach keep.txt, so recovery has to remove the link itself.
  std::filesystem::create_directory_symlink(outside, printingFolder() / linked);
  const std::string escaping = "../outside";
  insertAttempt(escaping, "original", "prepared", "Queue B");
  setSubmitting(escaping, deadPid(), std::nullopt);

  open();
  EXPECT_EQ(status(linked), "unknown printing.outcome_unknown object");
  EXPECT_EQ(status(escaping), "unknown printing.outcome_unknown object");
  // symlink_status looks at the link without following it. A plain exists() would follow the link
  // and answer for its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(printingFolder() / linked)));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

TEST_F(PrintingStoreTest, HousekeepingRulesAcrossTheThirtyDayLimit) {
  open();
  struct Case {
    const char* id;
    const char* purpose;
    const char* status;
    int days;
    const char* expected;  // "" when the row is gone
  };
  // The ages 29 and 31 lie on either side of the limit. Originals stay as rows however old, as the
  // one of 400 days shows, and lose just their document; old finished rows of another purpose are
  // deleted.
  const std::vector<Case> cases = {
      {"00000000-0000-4000-8000-000000000101", "original", "prepared", 31,
       "failed printing.expired null"},
      // An unsent reprint expires and, being an old finished non-original, goes at once.
      {"00000000-0000-4000-8000-000000000102", "reprint", "waiting", 31, ""},
      {"00000000-0000-4000-8000-000000000103", "original", "prepared", 29, "prepared - object"},
      {"00000000-0000-4000-8000-000000000104", "reprint", "accepted", 31, ""},
      {"00000000-0000-4000-8000-000000000105", "test", "unknown", 31, ""},
      {"00000000-0000-4000-8000-000000000106", "reprint", "accepted", 29, "accepted - object"},
      {"00000000-0000-4000-8000-000000000107", "original", "accepted", 400, "accepted - null"},
      {"00000000-0000-4000-8000-000000000108", "original", "failed", 29, "failed - object"},
  };
  for (const auto& c : cases) {
    insertAttempt(c.id, c.purpose, c.status);
    age("attempts", std::string("id='") + c.id + "'", c.days);
  }
  // A submitting attempt is never touched by age (its owner, this process, still runs).
  const std::string inFlight = "00000000-0000-4000-8000-000000000109";
  insertAttempt(inFlight, "reprint", "prepared", "Busy Queue");
  setSubmitting(inFlight, currentProcessId(), currentProcessStartToken());
  age("attempts", "id='" + inFlight + "'", 90);

  // Operational job documents and other settings documents.
  RawStore raw(roaming());
  const std::string job = std::string(kScope) + ":job:";
  // The job's status lives inside the JSON value, as the table has no status column. The snapshot
  // stands for the bulky part that can be cleared while the row remains.
  auto insertSetting = [&](const std::string& scope, const std::string& jobStatus, int days) {
    const Json value = {{"schemaVersion", 1},
                        {"revision", "r"},
                        {"status", jobStatus},
                        {"snapshot", {{"lines", 3}}}};
    raw.exec("INSERT INTO settings(scope,revision,value) VALUES ('" + scope + "','r','" +
             value.dump() + "')");
    age("settings", "scope='" + scope + "'", days);
  };
  // Past the limit the accepted job is deleted, while the unknown one survives without its
  // snapshot. The last row is equally old but has no ":job:" in its scope, so it stays whole.
  insertSetting(job + "done-old", "accepted", 31);
  insertSetting(job + "unknown-old", "unknown", 31);
  insertSetting(job + "done-new", "accepted", 29);
  insertSetting(std::string(kScope) + ":output:guard", "accepted", 31);

  open();
  for (const auto& c : cases)
    EXPECT_EQ(status(c.id), c.expected[0] ? c.expected : "NULL") << c.id;
  EXPECT_EQ(status(inFlight), "submitting - object");
  // Cutting at the first colon drops the common scope, which leaves ":job:done-new" and the like.
  const Rows settings = raw.rows(
      "SELECT substr(scope,instr(scope,':')),json_type(value,'$.snapshot') FROM settings "
      "ORDER BY scope");
  EXPECT_EQ(settings, (Rows{{":job:done-new", "object"},
                            {":job:unknown-old", "null"},
                            {":output:guard", "object"}}));
}

TEST_F(PrintingStoreTest, HousekeepingDoesNotRewriteClearedRows) {
  open();
  insertAttempt("00000000-0000-4000-8000-000000000201", "original", "accepted");
  insertAttempt("00000000-0000-4000-8000-000000000202", "original", "failed");
  age("attempts", "1", 45);
  open();  // clears both documents
  RawStore raw(roaming());
  // The trigger is stored in the file, so it also counts updates made by the store's own
  // connection, once per updated row. It is added after the first clearing so that those updates
  // stay out of the count.
  raw.exec(
      "CREATE TABLE rewrites(n INTEGER); INSERT INTO rewrites VALUES (0);"
      "CREATE TRIGGER count_rewrites AFTER UPDATE ON attempts BEGIN "
      "UPDATE rewrites SET n=n+1; END;");
  // A newer row still needs its document dropped; the cleared ones are left alone.
  insertAttempt("00000000-0000-4000-8000-000000000203", "original", "unknown");
  age("attempts", "id='00000000-0000-4000-8000-000000000203'", 31);
  // Ageing the new row was itself an update and fired the trigger, so the count starts over here.
  raw.exec("UPDATE rewrites SET n=0");
  open();
  open();
  // The first of the two opens clears the new row, the second finds nothing to do. Rewriting the
  // cleared rows as well would give at least 3.
  EXPECT_EQ(raw.scalar("SELECT n FROM rewrites"), "1");
  EXPECT_EQ(status("00000000-0000-4000-8000-000000000203"), "unknown - null");
}

}  // namespace
}  // namespace kestrova::host::testing_printing
