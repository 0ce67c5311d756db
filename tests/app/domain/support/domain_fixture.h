// Test support for the stored money and chart rules: a real workspace database (the current
// schema with its guard triggers, created by the migration runner) in a temporary folder, opened
// directly behind a real transaction coordinator, and recording implementations of the domain
// services.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/schema/migrations.h"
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
  void record(TransactionContext&, const MutationAuditRecord& record) override {
    records.push_back(record);
  }
  std::vector<MutationAuditRecord> records;
};

class RecordingSync final : public SyncQueue {
 public:
  void enqueueUpsert(TransactionContext&, std::string_view entityType,
                     std::string_view syncId) override {
    operations.push_back("upsert " + std::string(entityType) + " " + std::string(syncId));
  }
  void enqueueDelete(TransactionContext&, std::string_view entityType,
                     std::string_view syncId) override {
    operations.push_back("delete " + std::string(entityType) + " " + std::string(syncId));
  }
  std::vector<std::string> operations;
};

// A fresh workspace database, and services that allow everything and record. By default the
// workspace has no money account (so that the chart can be provisioned as for a new business).
class DomainFixture {
 public:
  explicit DomainFixture(bool seedMoneyAccount = false) {
    database_ = std::make_unique<DirectDatabase>(file());
    RunMigrationsOptions options;
    options.seedMoneyAccount = seedMoneyAccount;
    runMigrations(database_->connection(), options);
    services.permissions = &permissions;
    services.audit = &audit;
    services.sync = &sync;
    services.clock = &clock;
  }

  DirectDatabase& database() { return *database_; }
  std::filesystem::path file() const { return temp_.path() / "workspace.db"; }

  // Runs work in one transaction (committed unless work throws); returns what work returns.
  template <typename Work>
  auto transaction(Work&& work) {
    return database_->transaction(std::forward<Work>(work));
  }

  TransactionRunner runner() {
    return [this](const std::function<void(TransactionContext&)>& work) {
      database_->transaction(work);
    };
  }

  AllowList permissions;
  RecordingAudit audit;
  RecordingSync sync;
  ManualClock clock;
  DomainServices services;

 private:
  kestrova::testing::TempDir temp_;
  std::unique_ptr<DirectDatabase> database_;
};

}  // namespace kestrova::app::testing
