// A thin owner of one SQLite connection of the printing store and its prepared statements.
//
// Every failure throws StoreError carrying SQLite's extended result code and message. Neither
// class is thread-safe: one connection serves one command on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::host {

class StoreError : public std::runtime_error {
 public:
  StoreError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }  // SQLite's extended result code
  bool isUniqueConstraint() const;

 private:
  int code_;
};

class StoreStatement;

class StoreConnection {
 public:
  // Opens read-write, creating the file when missing, URI names allowed, no SQLite-level mutex.
  explicit StoreConnection(const std::filesystem::path& file);
  ~StoreConnection();
  StoreConnection(const StoreConnection&) = delete;
  StoreConnection& operator=(const StoreConnection&) = delete;

  void setBusyTimeout(int milliseconds);
  // Runs a batch of statements without results.
  void execute(const char* sql);
  StoreStatement prepare(std::string_view sql);
  int64_t changes() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement; parameters are numbered from 1.
class StoreStatement {
 public:
  StoreStatement(StoreStatement&& other) noexcept;
  ~StoreStatement();
  StoreStatement(const StoreStatement&) = delete;
  StoreStatement& operator=(const StoreStatement&) = delete;

  StoreStatement& bind(int index, std::string_view text);
  StoreStatement& bind(int index, int64_t value);
  StoreStatement& bindOptional(int index, const std::optional<std::string>& text);  // null when empty
  StoreStatement& bindNull(int index);

  // Steps once: true while a row is available.
  bool step();
  // Steps to the end (statements without rows).
  void run();
  void reset();

  bool isNull(int column) const;
  std::string text(int column) const;
  int64_t integer(int column) const;

 private:
  friend class StoreConnection;
  StoreStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  [[noreturn]] void fail(int code) const;

  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class StoreTransaction {
 public:
  explicit StoreTransaction(StoreConnection& connection);
  ~StoreTransaction();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  void commit();
  // Ends the transaction without changes (a read that decided nothing is to be written).
  void rollback();

 private:
  StoreConnection& connection_;
  bool open_ = true;
};

}  // namespace kestrova::host
