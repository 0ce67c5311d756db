// Test support for the stored money and chart rules: a real workspace database (the current
// schema with its guard triggers, created by the migration runner) in a temporary folder, and
// recording implementations of the domain services.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/domain/store/sqlite_sql_context.h"
#include "app/platform/schema/migrations.h"
#include "app/platform/schema/sqlite_migration_database.h"
#include "testing/temp_dir.h"

namespace kestrova::app::testing {

class AllowList final : public PermissionCheck {
 public:
  bool allows(std::string_view resource, std::string_view action) const override {
    return allowAll || granted.count(std::string(resource) + "." + std::string(action)) > 0;
  }
  bool allowAll = true;
  std::set<std::string> granted;
};

class RecordingAudit final : public MutationAudit {
 public:
  void record(SqlContext&, const MutationAuditRecord& record) override {
    records.push_back(record);
  }
  std::vector<MutationAuditRecord> records;
};

class RecordingSync final : public SyncQueue {
 public:
  void enqueueUpsert(SqlContext&, std::string_view entityType, std::string_view syncId) override {
    operations.push_back("upsert " + std::string(entityType) + " " + std::string(syncId));
  }
  void enqueueDelete(SqlContext&, std::string_view entityType, std::string_view syncId) override {
    operations.push_back("delete " + std::string(entityType) + " " + std::string(syncId));
  }
  std::vector<std::string> operations;
};

// A fresh workspace database, and services that allow everything and record. By default the
// workspace has no money account (so that the chart can be provisioned as for a new business).
class DomainFixture {
 public:
  explicit DomainFixture(bool seedMoneyAccount = false) {
    const auto file = temp_.path() / "workspace.db";
    {
      SqliteMigrationDatabase migrations(file);
      RunMigrationsOptions options;
      options.seedMoneyAccount = seedMoneyAccount;
      runMigrations(migrations, options);
    }
    database_ = std::make_unique<SqliteDatabase>(file);
    services.permissions = &permissions;
    services.audit = &audit;
    services.sync = &sync;
    services.clock = &clock;
  }

  SqliteDatabase& database() { return *database_; }

  // Runs work in one committed transaction.
  void transaction(const std::function<void(SqlContext&)>& work) { database_->transaction(work); }

  TransactionRunner runner() {
    return [this](const std::function<void(SqlContext&)>& work) { database_->transaction(work); };
  }

  AllowList permissions;
  RecordingAudit audit;
  RecordingSync sync;
  ManualClock clock;
  DomainServices services;

 private:
  kestrova::testing::TempDir temp_;
  std::unique_ptr<SqliteDatabase> database_;
};

}  // namespace kestrova::app::testing
