// Export, import, reset and replacement from a staging database, through the host, with
// scripted dialogs and injected file faults.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/host/database/database_fixture.h"

namespace kestrova::host {
namespace {

// Opens a file with SQLite directly (the way another program would) for a check.
class RawDatabase {
 public:
  // The create flag lets tests build a database from nothing. It also means that a path without a
  // file opens as an empty database, so a later query on it gives "<error>".
  explicit RawDatabase(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  // When this is the last connection to a database in write-ahead mode, closing it moves the log
  // into the main file and deletes the -wal and -shm files.
  ~RawDatabase() { sqlite3_close_v2(db_); }
  void exec(const std::string& sql) {
    // ASSERT_EQ returns from exec alone, which is why exec must be void. The test that called it
    // runs on after the failure is recorded.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // The three kinds of result stay apart in a failure message: "<error>" for a statement that
    // does not prepare or gives no row, "<null>" for an SQL null, and otherwise the first column's
    // text.
    std::string result = "<error>";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* value = sqlite3_column_text(statement, 0);
      // The text belongs to the statement and dies with sqlite3_finalize, so it is copied into
      // result first.
      result = value ? reinterpret_cast<const char*>(value) : "<null>";
    }
    // If preparing failed, statement is still null, and finalizing null does nothing.
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

class BackupTest : public DatabaseFixture {
 public:
  // A business database under the name, holding one row with the text.
  void makeBusinessDatabase(const std::string& name, const std::string& contents) {
    open(name);
    // The import tests turn on this table: a valid SQLite file without app_settings is refused as
    // not being a business backup. The CHECK keeps it to a single row.
    exec(name, "CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), v TEXT)");
    run(name, "INSERT INTO app_settings (id, v) VALUES (1, ?)", {contents});
  }

  Json exportTo(const std::string& name, const std::optional<std::filesystem::path>& target) {
    // The answer is scripted before the command runs, because the command asks for it while
    // running. An empty optional plays the user cancelling.
    dialogs->answer(target);
    return call("desktop_sqlite_export_backup",
                {{"databaseName", name}, {"suggestedFileName", "kestrova-backup.db"}});
  }

  // Gives "<accepted>" when the import succeeds, so tests can also use it to expect success.
  std::string importRejection(const std::string& staging, const std::filesystem::path& chosen) {
    dialogs->answer(chosen);
    return rejection("desktop_sqlite_import_backup", {{"databaseName", staging}});
  }

  // The temporary connection closes at the end of the return statement, so no lock or snapshot
  // stays behind to disturb the host's next step.
  std::string contentsOf(const std::filesystem::path& path) {
    return RawDatabase(path).text("SELECT v FROM app_settings");
  }

  std::filesystem::path file(const std::string& name) const { return dataFolder() / name; }
};

TEST_F(BackupTest, ExportSavesTheCommittedDatabaseWhereTheUserChose) {
  makeBusinessDatabase("main.db", "live");
  const auto target = root.path() / "chosen" / "backup.db";
  // Writing through ofstream does not create missing folders, so the parent has to exist before
  // the older file can be placed there.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "an older file that is replaced";
  EXPECT_EQ(exportTo("main.db", target), Json({{"path", target.string()}}));

  const auto asked = dialogs->asked();
  // An ASSERT rather than an EXPECT, since the lines below index asked[0] and would read past the
  // end of an empty list.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(asked[0].suggestedFileName, "kestrova-backup.db");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "SQLite database");
  EXPECT_EQ(asked[0].filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));

  // The copy is the main file alone, and everything committed is in it.
  EXPECT_FALSE(std::filesystem::exists(target.string() + "-wal"));
  // This read comes after the check for a -wal file, because opening the copy with SQLite could
  // itself create or remove one.
  EXPECT_EQ(contentsOf(target), "live");
  // The live database goes on as before.
  EXPECT_EQ(query("main.db", "SELECT v FROM app_settings").dump(), R"([{"v":"live"}])");
}

TEST_F(BackupTest, ExportNeverOverwritesAFileTheHostUses) {
  makeBusinessDatabase("main.db", "live");
  makeBusinessDatabase("other.db", "other");
  // The targets are the database being exported, a second open one, that one's write-ahead log and
  // the host's lock file.
  for (const std::string target : {"main.db", "other.db", "other.db-wal", ".host.lock"}) {
    // The detour through sub/.. makes the chosen path differ as text from the file in use. The
    // refusal must still come, and it names the path with the detour resolved: sub/../main.db is
    // reported as main.db in the data folder.
    dialogs->answer(dataFolder() / "sub" / ".." / target);
    EXPECT_EQ(rejection("desktop_sqlite_export_backup",
                        {{"databaseName", "main.db"}, {"suggestedFileName", "b.db"}}),
              "Unable to save desktop backup to " + (dataFolder() / target).string() +
                  ": the file is in use by the desktop host");
  }
  // After the four refusals main.db must still take a write, close and read back from disk, and
  // other.db must still answer over the connection the host has had open all along.
  run("main.db", "UPDATE app_settings SET v = 'still live'");
  call("desktop_sqlite_close", {{"databaseName", "main.db"}});
  EXPECT_EQ(contentsOf(file("main.db")), "still live");
  EXPECT_EQ(query("other.db", "SELECT v FROM app_settings").dump(), R"([{"v":"other"}])");
}

TEST_F(BackupTest, ExportChecksComeBeforeTheDialog) {
  EXPECT_EQ(rejection("desktop_sqlite_export_backup",
                      {{"databaseName", "main.db"}, {"suggestedFileName", "b.db"}}),
            "Desktop database is not open.");
  makeBusinessDatabase("main.db", "live");
  // Taking a lease needs two calls: prepare returns the connection's current numbers, and acquire
  // must hand them back together with a request id.
  const Json prepared = call("desktop_sqlite_prepare_lease", {{"databaseName", "main.db"}});
  const Json lease = call("desktop_sqlite_acquire_lease",
                          with(prepared, {{"databaseName", "main.db"}, {"requestId", "r"}}));
  // This answer is meant to stay unused. If the dialog did open, the export would have a target,
  // and both the list of asked dialogs and the file check below would show it.
  dialogs->answer(root.path() / "never.db");
  EXPECT_EQ(rejection("desktop_sqlite_export_backup",
                      {{"databaseName", "main.db"}, {"suggestedFileName", "b.db"}}),
            "Desktop database is leased by another operation.");
  EXPECT_TRUE(dialogs->asked().empty());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "never.db"));
}

TEST_F(BackupTest, CancelledDialogsChangeNothing) {
  makeBusinessDatabase("main.db", "live");
  // Cancelling is an ordinary result with a null path, not a rejection; call would fail the test
  // on a rejection.
  EXPECT_EQ(exportTo("main.db", std::nullopt).dump(), R"({"path":null})");
  dialogs->answer(std::nullopt);
  EXPECT_EQ(call("desktop_sqlite_import_backup", {{"databaseName", "import-1-main.db"}}).dump(),
            R"({"imported":false,"path":null})");
  EXPECT_FALSE(std::filesystem::exists(file("import-1-main.db")));
  // The script keeps its requests in order: index 0 is the export's Save dialog and index 1 the
  // import's Open dialog.
  EXPECT_EQ(dialogs->asked().at(1).kind, FileDialogRequest::Kind::Open);
}

TEST_F(BackupTest, ExportFailsWhenTheCheckpointIsBlocked) {
  makeBusinessDatabase("main.db", "before");
  // Another connection reads an older snapshot, so the log cannot be checkpointed in full.
  RawDatabase reader(file("main.db"));
  // A plain BEGIN takes no snapshot yet. The SELECT that follows pins it, so both must run before
  // the update for the reader to hold an older state.
  reader.exec("BEGIN");
  EXPECT_EQ(reader.text("SELECT v FROM app_settings"), "before");
  // In write-ahead mode a reader does not block a writer, so the update succeeds. Its pages lie in
  // the log beyond the reader's snapshot, and a full checkpoint cannot finish while that snapshot
  // is held.
  run("main.db", "UPDATE app_settings SET v = 'after'");
  dialogs->answer(root.path() / "backup.db");
  const std::string text = rejection("desktop_sqlite_export_backup",
                                     {{"databaseName", "main.db"}, {"suggestedFileName", "b.db"}});
  // Searching backwards from position 0 can match just at the start, so this is a prefix test. The
  // rest of the message is left open and printed on failure.
  EXPECT_EQ(text.rfind("Unable to checkpoint desktop database before export: ", 0), 0u) << text;
  EXPECT_TRUE(dialogs->asked().empty());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "backup.db"));
}

TEST_F(BackupTest, ImportRefusesFilesThatAreNotBackups) {
  const auto png = root.path() / "picture.png";
  std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const auto empty = root.path() / "empty.sqlite";
  RawDatabase(empty).exec("CREATE TABLE other (x)");
  const auto headerOnly = root.path() / "header.db";
  std::ofstream(headerOnly, std::ios::binary) << "SQLite format 3";
  const auto tiny = root.path() / "tiny.db";
  std::ofstream(tiny, std::ios::binary) << "SQLite";
  const auto folder = root.path() / "folder.db";
  std::filesystem::create_directories(folder);

  EXPECT_EQ(importRejection("import-1-main.db", png),
            "Selected file is not a valid SQLite backup.");
  EXPECT_EQ(importRejection("import-1-main.db", tiny),
            "Selected file is not a valid SQLite backup.");
  EXPECT_EQ(importRejection("import-1-main.db", empty),
            "Selected file is not a Kestrova Business backup.");
  const std::string header = importRejection("import-1-main.db", headerOnly);
  EXPECT_TRUE(header.rfind("Unable to inspect selected backup: ", 0) == 0 ||
              header.rfind("Unable to open selected backup: ", 0) == 0)
      << header;
  EXPECT_EQ(importRejection("import-1-main.db", folder),
            "Unable to read selected backup: Is a directory");
  EXPECT_EQ(importRejection("import-1-main.db", root.path() / "missing.db"),
            "Unable to read selected backup: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(file("import-1-main.db")));
  // Inspecting left nothing beside the chosen file, and no copy in the data folder.
  EXPECT_FALSE(std::filesystem::exists(empty.string() + "-shm"));
  EXPECT_FALSE(std::filesystem::exists(empty.string() + "-wal"));
  for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
    EXPECT_EQ(entry.path().filename().string(), std::string(".host.lock"));
}

TEST_F(BackupTest, ADamagedDatabaseNeverTakesTheLiveOnesPlace) {
  const std::string integrity = "Selected backup failed its database integrity check.";
  const std::string relationships = "Selected backup contains broken record relationships.";
  struct Case {
    std::string name;
    std::string extraSql;    // run on the backup when it is made
    bool damageChosenFile;   // its ledger page is damaged before the import
    bool damageStagingFile;  // the staging copy's ledger page is damaged after the import
    std::string importAnswer;
    std::string replaceAnswer;
  };
  const Case cases[] = {
      {"damaged page in the chosen file", "", true, false, integrity, ""},
      {"damaged page in the staging database", "", false, true, "<accepted>", integrity},
      // Migrations of the staging copy come between import and replacement: the replacement
      // refuses what is still broken then.
      {"dangling foreign key",
       "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (id INTEGER PRIMARY "
       "KEY, parent_id INTEGER REFERENCES parent (id)); INSERT INTO child VALUES (1, 42)",
       false, false, "<accepted>", relationships},
  };
  makeBusinessDatabase("main.db", "live");
  call("desktop_sqlite_close", {{"databaseName", "main.db"}});
  const std::string liveBytes = bytesOf(file("main.db"));
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto backup = root.path() / "backup.db";
    std::filesystem::remove(backup);
    {
      RawDatabase made(backup);
      made.exec(
          "CREATE TABLE app_settings (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO app_settings "
          "VALUES (1, 'restored'); CREATE TABLE ledger (id INTEGER PRIMARY KEY, note TEXT); "
          "INSERT INTO ledger (note) VALUES ('a'), ('b'), ('c');" +
          testCase.extraSql);
    }
    if (testCase.damageChosenFile)
      damageTable(backup, "ledger");
    EXPECT_EQ(importRejection("import-1-main.db", backup), testCase.importAnswer);
    if (testCase.importAnswer == "<accepted>") {
      call("desktop_sqlite_close", {{"databaseName", "import-1-main.db"}});
      if (testCase.damageStagingFile)
        damageTable(file("import-1-main.db"), "ledger");
      EXPECT_EQ(rejection("desktop_sqlite_replace_from_staged",
                          {{"databaseName", "main.db"}, {"stagingName", "import-1-main.db"}}),
                testCase.replaceAnswer);
    }
    call("desktop_sqlite_reset", {{"databaseName", "import-1-main.db"}});
    // The live database is exactly as it was, and still opens.
    EXPECT_TRUE(bytesOf(file("main.db")) == liveBytes) << "the live file changed";
    open("main.db");
    EXPECT_EQ(query("main.db", "SELECT v FROM app_settings").dump(), R"([{"v":"live"}])");
    call("desktop_sqlite_close", {{"databaseName", "main.db"}});
  }
}

TEST_F(BackupTest, ImportCopiesABackupIntoAnOpenStagingDatabase) {
  makeBusinessDatabase("main.db", "exported");
  const auto backup = root.path() / "backup.db";
  exportTo("main.db", backup);
  // The staging name is open and stale: the import replaces it.
  open("import-1-main.db");
  // The junk table is a marker. If the import merged into the old staging database instead of
  // replacing it, the table would still be listed in sqlite_master below.
  exec("import-1-main.db", "CREATE TABLE junk (x)");
  // Preparing reads the numbers of the present connection without taking a lease, so the staging
  // database stays free for the import.
  const uint64_t before = call("desktop_sqlite_prepare_lease",
                               {{"databaseName", "import-1-main.db"}})["connectionGeneration"];

  dialogs->answer(backup);
  EXPECT_EQ(call("desktop_sqlite_import_backup", {{"databaseName", "import-1-main.db"}}),
            Json({{"imported", true}, {"path", file("import-1-main.db").string()}}));
  const Json prepared =
      call("desktop_sqlite_prepare_lease", {{"databaseName", "import-1-main.db"}});
  // Prepare succeeds here without another open, so the import leaves the staging name open. The
  // higher generation tells the new connection from the stale one.
  EXPECT_GT(prepared["connectionGeneration"].get<uint64_t>(), before);
  EXPECT_EQ(prepared["leaseEpoch"], 1);
  EXPECT_EQ(query("import-1-main.db", "SELECT v FROM app_settings").dump(),
            R"([{"v":"exported"}])");
  EXPECT_EQ(query("import-1-main.db", "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'junk'")
                .dump(),
            R"([{"n":0}])");
  EXPECT_FALSE(std::filesystem::exists(backup.string() + "-shm"));
}

TEST_F(BackupTest, AFailedImportLeavesNoCopyBehind) {
  makeBusinessDatabase("main.db", "exported");
  const auto backup = root.path() / "backup.db";
  exportTo("main.db", backup);
  const std::string eio = std::error_code(EIO, std::generic_category()).message();
  struct Step {
    FileOperation operation;
    bool fromChosenFile;  // the failing operation's first path: the chosen file, or the copy
    std::string expected;
  };
  const Step steps[] = {
      {FileOperation::CopyFile, true, "Unable to read selected backup: " + eio},
      {FileOperation::Rename, false,
       "Unable to replace desktop database " + file("import-1-main.db").string() + ": " + eio},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    injectFileFaults([&](FileOperation operation, const std::filesystem::path& from,
                         const std::filesystem::path&) -> std::optional<std::error_code> {
      const bool chosen = from == backup;
      if (operation == step.operation && chosen == step.fromChosenFile)
        return std::error_code(EIO, std::generic_category());
      return std::nullopt;
    });
    EXPECT_EQ(importRejection("import-1-main.db", backup), step.expected);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The staging name has no file, and no copy of the chosen file is left in the folder.
    EXPECT_EQ(names, (std::vector<std::string>{".host.lock", "main.db"}));
  }
}

TEST_F(BackupTest, ImportIntoABusyStagingDatabaseFailsBeforeTheDialog) {
  open("import-1-main.db");
  // The transaction is left open on purpose; the import has to refuse it before asking the user
  // for a file.
  exec("import-1-main.db", "BEGIN");
  dialogs->answer(root.path() / "x.db");
  EXPECT_EQ(rejection("desktop_sqlite_import_backup", {{"databaseName", "import-1-main.db"}}),
            "Desktop database has an open SQL transaction.");
  EXPECT_TRUE(dialogs->asked().empty());
}

TEST_F(BackupTest, StagingNamesForReplacement) {
  // These pairs break the rule for staging names: the name must begin with "import-", hyphen
  // included, so "imported-x" and "import" both fail. In the last pair the prefix is right but the
  // live and staging names are the same.
  for (const auto& [live, staging] : std::vector<std::pair<std::string, std::string>>{
           {"main.db", "imported-x"},
           {"main.db", "export-x"},
           {"main.db", "import"},
           {"import-x", "import-x"},
       }) {
    EXPECT_EQ(rejection("desktop_sqlite_replace_from_staged",
                        {{"databaseName", live}, {"stagingName", staging}}),
              "Invalid staged database replacement.")
        << live << " " << staging;
  }
  // These pairs fail on the names themselves, with another message. The old database is kept under
  // the staging name with its extension changed to .previous, so import-1.db leads to
  // import-1.previous, which neither name may already be. The -wal and -journal endings belong to
  // SQLite's side files.
  for (const auto& [live, staging] : std::vector<std::pair<std::string, std::string>>{
           {"../main.db", "import-x"},
           {"import-1.previous", "import-1.db"},  // the kept file would take the live name
           {"main.db", "import-1.previous"},      // the kept file would take the staging name
           {"main.db-wal", "import-1.db"},
           {"main.db", "import-1.db-journal"},
       }) {
    EXPECT_EQ(rejection("desktop_sqlite_replace_from_staged",
                        {{"databaseName", live}, {"stagingName", staging}}),
              "Invalid database name.")
        << live << " " << staging;
  }
  // import-x is a valid staging name: the replacement gets as far as checking its file.
  EXPECT_EQ(rejection("desktop_sqlite_replace_from_staged",
                      {{"databaseName", "main.db"}, {"stagingName", "import-x"}}),
            "Unable to read selected backup: No such file or directory");
}

// Starts each test with main.db open and holding "old", and a closed staging database holding
// "new". The base constructor has already started the host, so commands work in this constructor.
class ReplaceTest : public BackupTest {
 public:
  ReplaceTest() {
    makeBusinessDatabase("main.db", "old");
    makeBusinessDatabase("import-7-main.db", "new");
    // Closing the last connection moves the log into the main file, so "new" is in the staging
    // file alone before a test begins.
    call("desktop_sqlite_close", {{"databaseName", "import-7-main.db"}});
  }

  std::string replace() {
    return rejection("desktop_sqlite_replace_from_staged",
                     {{"databaseName", "main.db"}, {"stagingName", "import-7-main.db"}});
  }

  std::filesystem::path live() const { return file("main.db"); }
  std::filesystem::path staging() const { return file("import-7-main.db"); }
  // The name under which the old database is kept derives from the staging name, not from the live
  // one.
  std::filesystem::path preserved() const { return file("import-7-main.previous"); }
};

TEST_F(ReplaceTest, SwapsTheStagingFileInAndLeavesNothingBehind) {
  // An open transaction on the live database blocks the replacement. Once it is committed, the
  // same call goes through, so the refusal itself changed nothing that matters.
  exec("main.db", "BEGIN");
  EXPECT_EQ(replace(), "Desktop database has an open SQL transaction.");
  exec("main.db", "COMMIT");
  EXPECT_EQ(replace(), "<accepted>");
  // The replacement closes the live name and does not reopen it; a caller must open it again to
  // see the new contents.
  EXPECT_EQ(rejection("desktop_sqlite_prepare_lease", {{"databaseName", "main.db"}}),
            "Desktop database is not open.");
  // The live file itself is not in this list, since it now holds the new data. Its old side files
  // must go, because a log left from the old database does not belong to the new file.
  for (const auto& gone :
       {live().string() + "-wal", live().string() + "-shm", staging().string(),
        staging().string() + "-wal", staging().string() + "-shm", preserved().string()}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  open("main.db");
  EXPECT_EQ(query("main.db", "SELECT v FROM app_settings").dump(), R"([{"v":"new"}])");
}

TEST_F(ReplaceTest, AFileUnderThePreservedNameIsNeverReplaced) {
  // A file the host did not make under the name the old database would be kept under.
  std::ofstream(preserved()) << "kept by someone else";
  // The expected text is built from EEXIST: keeping the old file fails when its name is taken,
  // rather than overwriting what is there.
  EXPECT_EQ(replace(), "Unable to preserve current database: " +
                           std::error_code(EEXIST, std::generic_category()).message());
  EXPECT_EQ(contentsOf(live()), "old");
  EXPECT_EQ(contentsOf(staging()), "new");
  std::ifstream kept(preserved());
  // The empty braces stand for the end-of-stream iterator, so the whole file is compared byte for
  // byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept by someone else");
}

TEST_F(ReplaceTest, AnOpenStagingDatabaseIsCheckedWithWhatItsLogHolds) {
  // A staging database still open, whose business table is so far only in its write-ahead log.
  open("import-8-main.db");
  exec("import-8-main.db", "CREATE TABLE app_settings (id INTEGER PRIMARY KEY, v TEXT)");
  run("import-8-main.db", "INSERT INTO app_settings (id, v) VALUES (1, 'fresh')");
  EXPECT_EQ(rejection("desktop_sqlite_replace_from_staged",
                      {{"databaseName", "main.db"}, {"stagingName", "import-8-main.db"}}),
            "<accepted>");
  // A check that read the main file without its log would find no app_settings and refuse. Success
  // means the log was taken into account and its row reached the live file.
  EXPECT_EQ(contentsOf(live()), "fresh");
}

TEST_F(ReplaceTest, AFailureAtAnyFileStepKeepsTheLiveDatabase) {
  struct Step {
    FileOperation operation;
    std::string path;  // the failing operation's first path
    std::string expected;
  };
  // Taken from the same error category as the injected fault, so the comparison does not depend on
  // how the platform words it.
  const std::string eio = std::error_code(EIO, std::generic_category()).message();
  // One entry for each step that can fail: four side-file removals, keeping the old file, and the
  // swap itself.
  const std::vector<Step> steps = {
      {FileOperation::RemoveFile, live().string() + "-wal",
       "Unable to remove stale SQLite sidecar " + live().string() + "-wal: " + eio},
      {FileOperation::RemoveFile, live().string() + "-shm",
       "Unable to remove stale SQLite sidecar " + live().string() + "-shm: " + eio},
      {FileOperation::RemoveFile, staging().string() + "-wal",
       "Unable to remove stale SQLite sidecar " + staging().string() + "-wal: " + eio},
      {FileOperation::RemoveFile, staging().string() + "-shm",
       "Unable to remove stale SQLite sidecar " + staging().string() + "-shm: " + eio},
      {FileOperation::KeepAs, live().string(), "Unable to preserve current database: " + eio},
      {FileOperation::Rename, staging().string(), "Unable to replace database: " + eio},
  };
  for (const Step& step : steps) {
    // Injecting replaces the running host, or the dispatcher of the round before, so main.db is no
    // longer open when replace runs. The hook refers to step, which stays alive for the round.
    injectFileFaults([&](FileOperation operation, const std::filesystem::path& from,
                         const std::filesystem::path&) -> std::optional<std::error_code> {
      // Both the operation and its first path must match. A failing swap therefore leaves other
      // renames working, including one that puts the kept file back.
      if (operation == step.operation && from == step.path)
        return std::error_code(EIO, std::generic_category());
      return std::nullopt;
    });
    EXPECT_EQ(replace(), step.expected);
    // Both files must be intact and the kept name free after a failure. The next round relies on
    // this too, as it starts from the same two files without rebuilding them.
    EXPECT_EQ(contentsOf(live()), "old") << step.expected;
    EXPECT_EQ(contentsOf(staging()), "new") << step.expected;
    EXPECT_FALSE(std::filesystem::exists(preserved())) << step.expected;
  }
}

TEST_F(ReplaceTest, ALostLiveFileIsPutBackOrNamed) {
  const std::string eio = std::error_code(EIO, std::generic_category()).message();
  // A different error from EIO, so the message shows which failure came from the swap and which
  // from putting the file back.
  const std::string erofs = std::error_code(EROFS, std::generic_category()).message();
  // The swap fails after the live name lost its file (a file system that does not rename
  // atomically), and putting the kept file back fails too.
  injectFileFaults([&](FileOperation operation, const std::filesystem::path& from,
                       const std::filesystem::path&) -> std::optional<std::error_code> {
    if (operation == FileOperation::Rename && from == staging()) {
      std::filesystem::remove(live());
      return std::error_code(EIO, std::generic_category());
    }
    // The way back is a rename that starts from the kept name; failing it leaves the old database
    // there.
    if (operation == FileOperation::Rename && from == preserved())
      return std::error_code(EROFS, std::generic_category());
    return std::nullopt;
  });
  // With the live name empty, the message has to tell where the data is: first the swap's error,
  // then the kept path, then the error that stopped the return.
  EXPECT_EQ(replace(), "Import failed: " + eio + " ; original database retained at " +
                           preserved().string() + ": " + erofs);
  EXPECT_EQ(contentsOf(preserved()), "old");

  // With the way back open, the kept file returns under the live name.
  std::filesystem::rename(preserved(), live());
  // This hook fails the swap alone. The rename just above also freed the kept name; had it stayed
  // taken, the replacement would have stopped at keeping the old file.
  injectFileFaults([&](FileOperation operation, const std::filesystem::path& from,
                       const std::filesystem::path&) -> std::optional<std::error_code> {
    if (operation == FileOperation::Rename && from == staging()) {
      std::filesystem::remove(live());
      return std::error_code(EIO, std::generic_category());
    }
    return std::nullopt;
  });
  // Once the old file is back in place, the plain error is enough and no kept path is mentioned.
  EXPECT_EQ(replace(), "Unable to replace database: " + eio);
  EXPECT_EQ(contentsOf(live()), "old");
  EXPECT_FALSE(std::filesystem::exists(preserved()));
}

TEST_F(BackupTest, EverythingTheHostCreatesIsTheUsersAlone) {
  using std::filesystem::perms;
  ::umask(022);  // the usual mask of a session: readable by everyone
  // The fixture's first host was started before the mask was set, so a new one is needed to run
  // from its start under it.
  restartHost();
  makeBusinessDatabase("main.db", "live");
  // A backup from elsewhere, readable by everyone.
  const auto chosen = root.path() / "chosen.db";
  RawDatabase(chosen).exec(
      "CREATE TABLE app_settings (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO app_settings "
      "VALUES (1, 'chosen')");
  // Sets 0644 outright, so a copy that took over the source's permissions would fail the 0600
  // expected below.
  std::filesystem::permissions(
      chosen, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(importRejection("import-1-main.db", chosen), "<accepted>");
  EXPECT_EQ(exportTo("main.db", root.path() / "exported.db")["path"],
            (root.path() / "exported.db").string());
  // Reading a setting that was not stored gives null, and it brings the printing folder and its
  // database into being for the list below.
  EXPECT_TRUE(invoke("printing_settings_read", {{"request", {{"scope", "modes"}}}}).is_null());

  const perms folderMode = perms::owner_all;
  const perms fileMode = perms::owner_read | perms::owner_write;
  // Folders are expected at 0700 and files at 0600. The -wal and -shm files can be checked because
  // main.db is still open. The exported file must be private as well, though it lies outside the
  // data folder.
  const std::vector<std::pair<std::filesystem::path, perms>> expected = {
      {dataFolder(), folderMode},
      {file("main.db"), fileMode},
      {file("main.db-wal"), fileMode},
      {file("main.db-shm"), fileMode},
      {file(".host.lock"), fileMode},
      {file("import-1-main.db"), fileMode},
      {root.path() / "exported.db", fileMode},
      {file("printing"), folderMode},
      {file("printing") / "receipts-v1.sqlite", fileMode},
  };
  for (const auto& [path, mode] : expected)
    EXPECT_EQ(modeOf(path), mode) << path;
}

TEST_F(BackupTest, ResetDeletesTheDatabaseAndItsSideFiles) {
  // Resetting a database that does not exist succeeds with null, so a caller need not check for it
  // first.
  EXPECT_TRUE(call("desktop_sqlite_reset", {{"databaseName", "missing.db"}}).is_null());
  makeBusinessDatabase("main.db", "live");
  const Json prepared = call("desktop_sqlite_prepare_lease", {{"databaseName", "main.db"}});
  const Json lease = call("desktop_sqlite_acquire_lease",
                          with(prepared, {{"databaseName", "main.db"}, {"requestId", "r"}}));
  EXPECT_EQ(rejection("desktop_sqlite_reset", {{"databaseName", "main.db"}}),
            "Desktop database is leased by another operation.");
  call("desktop_sqlite_release_lease", with(lease, {{"databaseName", "main.db"}}));
  // Makes sure there is a log to delete; otherwise its absence after the reset would prove
  // nothing.
  EXPECT_TRUE(std::filesystem::exists(file("main.db-wal")));
  EXPECT_TRUE(call("desktop_sqlite_reset", {{"databaseName", "main.db"}}).is_null());
  for (const char* gone : {"main.db", "main.db-wal", "main.db-shm"})
    EXPECT_FALSE(std::filesystem::exists(file(gone))) << gone;
  // The reset leaves the name closed and does not create a fresh database under it.
  EXPECT_EQ(
      rejection("desktop_sqlite_query", {{"databaseName", "main.db"}, {"statement", "SELECT 1"}}),
      "Desktop database is not open.");
}

TEST_F(BackupTest, AHolderThatFailsUnexpectedlyPoisonsTheLock) {
  makeBusinessDatabase("main.db", "live");
  // The hook throws a runtime_error instead of returning an error code, so the failure is not one
  // of the host's ordinary rejections. It strikes when the reset first touches a file.
  injectFileFaults([](FileOperation, const std::filesystem::path&,
                      const std::filesystem::path&) -> std::optional<std::error_code> {
    throw std::runtime_error("disk vanished");
  });
  EXPECT_EQ(rejection("desktop_sqlite_reset", {{"databaseName", "main.db"}}),
            "Desktop background task failed: disk vanished");
  // The failure may have left the shared state half-changed, so later commands that need the lock
  // are refused, even a plain open.
  EXPECT_EQ(rejection("desktop_sqlite_open", {{"databaseName", "main.db"}}),
            "Desktop database lock is poisoned.");
  // A recovery id of 129 characters is rejected for its form although the lock is poisoned, so
  // that check comes before the lock. With the short id "q" below, the same request gets as far as
  // the lock.
  EXPECT_EQ(
      rejection("desktop_sqlite_recover_lease", {{"databaseName", "main.db"},
                                                 {"connectionGeneration", 1},
                                                 {"leaseToken", "t"},
                                                 {"recoveryRequestId", std::string(129, 'q')}}),
      "Invalid recovery request identity.");
  EXPECT_EQ(rejection("desktop_sqlite_recover_lease", {{"databaseName", "main.db"},
                                                       {"connectionGeneration", 1},
                                                       {"leaseToken", "t"},
                                                       {"recoveryRequestId", "q"}}),
            "Desktop database lock is poisoned.");
}

}  // namespace
}  // namespace kestrova::host
