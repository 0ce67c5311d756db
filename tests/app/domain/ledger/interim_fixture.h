// INTERIM: a transaction context over a direct SQLite connection until the shared fixture lands.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "app/platform/database/transaction_coordinator.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app::testing {

// Lets the transaction coordinator run on a plain SQLite connection. The connection is borrowed:
// this class never closes it, so it must stay open for as long as the adapter is used. SQLite
// errors become std::runtime_error carrying SQLite's own message.
class SqliteAdapter final : public TransactionAdapter {
 public:
  explicit SqliteAdapter(sqlite3* db) : db_(db) {}
  void control(const std::string& sql) override {
    char* message = nullptr;
    // SQLite allocates the message, so it is copied into a string and freed before throwing.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "exec failed";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }
  RunResult run(const std::string& sql, const SqlParams& params) override {
    execute(sql, params);
    // Both values belong to the connection, not to the statement, so they must be read before
    // anything else runs on it. After a statement that changes no rows they can still describe an
    // earlier one.
    return {sqlite3_changes(db_), sqlite3_last_insert_rowid(db_)};
  }
  std::vector<Json> getAll(const std::string& sql, const SqlParams& params) override {
    return execute(sql, params);
  }

 private:
  // Prepares, binds, steps to the end and finalizes, collecting any rows on the way. SQLite
  // prepares only the first statement in the text, so a script of several has to go through
  // control().
  std::vector<Json> execute(const std::string& sql, const SqlParams& params) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    for (std::size_t index = 0; index < params.size(); ++index) {
      const Json& value = params[index];
      // SQLite numbers parameters from 1, so params[0] binds to position 1.
      const int position = static_cast<int>(index + 1);
      // Integers are tested before numbers in general, because is_number() is true for them as
      // well and they would otherwise be bound as doubles. Text comes from a temporary string, so
      // SQLITE_TRANSIENT is needed to make SQLite take its own copy.
      if (value.is_null())
        sqlite3_bind_null(statement, position);
      else if (value.is_boolean())
        sqlite3_bind_int64(statement, position, value.get<bool>() ? 1 : 0);
      else if (value.is_number_integer())
        sqlite3_bind_int64(statement, position, value.get<int64_t>());
      else if (value.is_number())
        sqlite3_bind_double(statement, position, value.get<double>());
      else
        sqlite3_bind_text(statement, position, value.get<std::string>().c_str(), -1,
                          SQLITE_TRANSIENT);
    }
    std::vector<Json> rows;
    int status = 0;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      // Rows are keyed by column name, so two result columns with the same name collapse into the
      // later one; queries need aliases to keep both.
      Json row = Json::object();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const std::string name = sqlite3_column_name(statement, column);
        switch (sqlite3_column_type(statement, column)) {
          case SQLITE_INTEGER:
            row[name] = static_cast<int64_t>(sqlite3_column_int64(statement, column));
            break;
          case SQLITE_FLOAT:
            row[name] = sqlite3_column_double(statement, column);
            break;
          case SQLITE_NULL:
            row[name] = nullptr;
            break;
          default:
            row[name] =
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        }
      }
      rows.push_back(std::move(row));
    }
    if (status != SQLITE_DONE) {
      // Copied before finalizing, because later calls on the connection may overwrite SQLite's
      // message buffer.
      std::string text = sqlite3_errmsg(db_);
      sqlite3_finalize(statement);
      throw std::runtime_error(text);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  sqlite3* db_;
};

class InterimFixture {
 public:
  InterimFixture() {
    const auto file = temp_.path() / "workspace.db";
    {
      // The inner block destroys the migration database object before the direct connection to the
      // same file is opened.
      SqliteMigrationDatabase migrations(file);
      RunMigrationsOptions options;
      // No money account is seeded, so tests must insert the ones they use.
      options.seedMoneyAccount = false;
      runMigrations(migrations, options);
    }
    sqlite3_open(file.c_str(), &db_);
    // SQLite keeps this setting per connection, so it has to be turned on here whatever the
    // migrations used.
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    // The services point at members of this object, so they are valid only while the fixture
    // lives, and a copied fixture would still point into the original.
    services.permissions = &permissions;
    services.audit = &audit;
    services.sync = &sync;
    services.clock = &clock;
  }
  // The destructor body runs before the members are destroyed, so the database is closed before
  // temp_ goes away.
  ~InterimFixture() { sqlite3_close(db_); }

  void transaction(const std::function<void(TransactionContext&)>& work) {
    // Each call wraps the same connection in a new adapter. The factory ignores the identity, so
    // every transaction reaches this one database.
    coordinator_.transaction(
        WorkspaceIdentity{"a", "b"},
        [this](const WorkspaceIdentity&) { return std::make_unique<SqliteAdapter>(db_); }, work);
  }
  std::filesystem::path directory() const { return temp_.path(); }

  AllowList permissions;
  RecordingAudit audit;
  RecordingSync sync;
  ManualClock clock;
  DomainServices services;

 private:
  kestrova::testing::TempDir temp_;
  sqlite3* db_ = nullptr;
  TransactionCoordinator coordinator_;
};

}  // namespace kestrova::app::testing
