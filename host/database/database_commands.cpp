/*
 * Maps command names to DatabaseHost calls. A dispatched command reads its JSON arguments through
 * RecordReader into a typed request, calls one host method and answers with that method's result,
 * or with null where the method returns nothing. The commands share one host through copies of its
 * shared pointer, so a database opened by one command is the one later commands work on. Failures
 * travel as exceptions, as nothing here catches them.
 */
#include "host/database/database_commands.h"

#include "host/core/request.h"
#include "host/database/database_host.h"

namespace kestrova::host {
namespace {

// The command's name goes to the reader along with the arguments. Bodies needing further members
// build their own reader instead.
std::string databaseName(const char* command, const Json& args) {
  return RecordReader::request(command, args).string("databaseName");
}

// Shared by exec, run and query. The generation and lease token are optional here because a
// statement may also run without a lease; the host checks whichever were given against the open
// entry before running anything.
SqlRequest sqlRequest(const char* command, const Json& args) {
  const RecordReader record = RecordReader::request(command, args);
  SqlRequest request;
  request.databaseName = record.string("databaseName");
  request.statement = record.string("statement");
  request.params = record.optionalArray("params");
  request.connectionGeneration = record.optionalU64("connectionGeneration");
  request.leaseToken = record.optionalString("leaseToken");
  return request;
}

// The values are positional and must follow the field order of LeaseAttempt. Generation and epoch
// are both read with u64, so swapping them would still compile. Braces evaluate left to right, so
// the members are also read in this order.
LeaseAttempt leaseAttempt(const char* command, const Json& args) {
  const RecordReader record = RecordReader::request(command, args);
  return LeaseAttempt{record.string("databaseName"), record.u64("connectionGeneration"),
                      record.u64("leaseEpoch"), record.string("requestId")};
}

// Takes a reader rather than the raw arguments so that recover_lease can read one more member from
// the same record. Unlike in sqlRequest, the generation and token are required.
LeaseCredentials leaseCredentials(const RecordReader& record) {
  return LeaseCredentials{record.string("databaseName"), record.u64("connectionGeneration"),
                          record.string("leaseToken")};
}

// A command whose body takes the DatabaseHost and the argument object.
template <typename Body>
Command command(const char* name, Execution execution, std::shared_ptr<DatabaseHost> host,
                Body body) {
  // The closure holds a share of the host, keeping it alive as long as the command exists. It
  // stores the name as a bare pointer, so the name must outlive the command; the string literals
  // passed below do.
  return Command{name, execution,
                 [name, host, body](const Json& args) -> Json { return body(*host, name, args); }};
}

}  // namespace

// The host must not be null: a command dereferences it when it runs.
std::vector<Command> databaseCommands(std::shared_ptr<DatabaseHost> host) {
  using E = Execution;
  std::vector<Command> commands;
  // Answers false only for a missing file; a path that is something other than a regular file is
  // an error. This does not claim the data folder.
  commands.push_back(command("desktop_sqlite_exists", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               return Json(h.exists(databaseName(n, args)));
                             }));
  commands.push_back(command("desktop_sqlite_open", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // The answer is the path of the database file. Opening a database
                               // that is already open keeps its connection and generation, and
                               // fails if it is leased.
                               return Json(h.open(databaseName(n, args)));
                             }));
  commands.push_back(command("desktop_sqlite_close", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // Closing a database that is not open succeeds and also answers
                               // null.
                               h.close(databaseName(n, args));
                               return Json(nullptr);
                             }));
  commands.push_back(command("desktop_sqlite_exec", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // Only the statement text is passed on for execution here, whereas
                               // run and query pass the params as well.
                               h.exec(sqlRequest(n, args));
                               return Json(nullptr);
                             }));
  commands.push_back(command(
      "desktop_sqlite_run", E::Worker, host,
      [](DatabaseHost& h, const char* n, const Json& args) { return h.run(sqlRequest(n, args)); }));
  commands.push_back(command("desktop_sqlite_query", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // The host marks the query as running only if its statement writes
                               // nothing, and that mark is what the interrupt command looks up.
                               return h.query(sqlRequest(n, args));
                             }));
  // On the caller's thread: the workers may all be busy, one of them with the query to stop.
  commands.push_back(command("desktop_sqlite_interrupt", E::Inline, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // Goes straight to the running queries by database name, without
                               // claiming the folder or entering the database map. A statement
                               // that writes carries no mark, so it cannot be stopped this way.
                               return Json(h.interruptQuery(databaseName(n, args)));
                             }));

  commands.push_back(command("desktop_sqlite_prepare_lease", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               return h.prepareLease(databaseName(n, args));
                             }));
  commands.push_back(command("desktop_sqlite_acquire_lease", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               return h.acquireLease(leaseAttempt(n, args));
                             }));
  // Reads the same record as acquire_lease, so a caller can repeat the arguments of its acquire
  // attempt unchanged.
  commands.push_back(command("desktop_sqlite_reconcile_lease", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               return h.reconcileLease(leaseAttempt(n, args));
                             }));
  commands.push_back(command("desktop_sqlite_release_lease", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               h.releaseLease(leaseCredentials(RecordReader::request(n, args)));
                               return Json(nullptr);
                             }));
  commands.push_back(command("desktop_sqlite_close_if_generation", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               // Takes the full lease attempt, where the plain close needs only
                               // the database name.
                               return h.closeIfGeneration(leaseAttempt(n, args));
                             }));
  commands.push_back(command("desktop_sqlite_recover_lease", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               const RecordReader record = RecordReader::request(n, args);
                               // One record fills both parts: name "a", generation 3, token "t"
                               // and recoveryRequestId "r" become {{"a", 3, "t"}, "r"}.
                               return h.recoverLease(LeaseRecovery{
                                   leaseCredentials(record), record.string("recoveryRequestId")});
                             }));

  commands.push_back(command("desktop_sqlite_reset", E::Worker, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               h.reset(databaseName(n, args));
                               return Json(nullptr);
                             }));
  commands.push_back(command("desktop_sqlite_export_backup", E::Inline, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               const RecordReader record = RecordReader::request(n, args);
                               // Both names are required. As function arguments, unlike values in
                               // braces, they are read in no fixed order, so with both missing
                               // either may be the one reported.
                               return h.exportBackup(record.string("databaseName"),
                                                     record.string("suggestedFileName"));
                             }));
  commands.push_back(command("desktop_sqlite_import_backup", E::Inline, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               return h.importBackup(databaseName(n, args));
                             }));
  commands.push_back(command("desktop_sqlite_replace_from_staged", E::Inline, host,
                             [](DatabaseHost& h, const char* n, const Json& args) {
                               const RecordReader record = RecordReader::request(n, args);
                               // Two strings in a row: the database to replace comes first, the
                               // staged one second, and the compiler would not notice a swap.
                               h.replaceFromStaged(record.string("databaseName"),
                                                   record.string("stagingName"));
                               return Json(nullptr);
                             }));
  return commands;
}

// Once this returns, the commands are the host's only owners. Null dialogs or files are accepted,
// as the host then supplies its own defaults. Construction only stores the folder path; the folder
// is created and claimed by the first command that needs the claim, so a failure to claim it
// surfaces there.
std::vector<Command> databaseCommands(const std::filesystem::path& dataFolder,
                                      std::shared_ptr<FileDialogs> dialogs,
                                      std::shared_ptr<DatabaseFiles> files) {
  return databaseCommands(
      std::make_shared<DatabaseHost>(dataFolder, std::move(dialogs), std::move(files)));
}

}  // namespace kestrova::host
