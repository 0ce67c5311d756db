// Recovery of an interrupted standalone reset: a workspace whose database was being replaced by a
// fresh one (keeping only its settings) when the application stopped. The record
// (standalone_reset_record.h) says how far it got; recovery resumes from there and can itself be
// interrupted at any point and resumed again:
//
//   complete  the record is removed
//   media     the database is opened, the workspace's media removed, the record moves to database
//   database  the database file is deleted and created afresh (migrations without the initial cash
//             account), the saved settings written (sale shortage off), accounting initialised, the
//             initial cash account created, relationships checked ("Fresh workspace contains broken
//             record relationships."); then the workspace's personal navigation key and the record
//             are removed
//
// A record that does not belong to the workspace (id, database name, install id) or is malformed
// fails with StandaloneResetError "The workspace changed before reset recovery." (reason changed)
// and nothing is touched. Must run inside the runtime's closed-database maintenance (the database
// runtime refuses to open the workspace while the record exists). Not thread-safe.
#pragma once

#include <functional>
#include <string_view>

#include "app/platform/database/desktop_database_client.h"
#include "app/platform/domain_seams/domain_rules.h"
#include "app/platform/schema/runtime_migrations.h"
#include "app/platform/storage/local_storage.h"
#include "app/platform/workspaces/account_profile.h"
#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {

inline constexpr const char* kFreshWorkspaceBroken =
    "Fresh workspace contains broken record relationships.";

struct StandaloneResetSeams {
  // Removes the workspace's media (images are kept by file path: nothing to do by default).
  std::function<void(const AccountProfile& profile)> removeMedia;
  // Called after each step with its name ("media", "reset", "migrated", "settings", "accounting",
  // "money-accounts"); a test throws here to stop the recovery as a crash would.
  std::function<void(std::string_view step)> checkpoint;
};

class StandaloneResetRecovery {
 public:
  // rules: the domain's chart and money-account rules (they must outlive the recovery).
  StandaloneResetRecovery(DesktopDatabaseClient& client, LocalStorage& local,
                          const DomainRules& rules, RuntimeMigrationsConfig migrations,
                          StandaloneResetSeams seams = {})
      : client_(client),
        local_(local),
        rules_(rules),
        migrations_(std::move(migrations)),
        seams_(std::move(seams)) {}

  void recover(const AccountProfile& profile);

 private:
  void rebuildDatabase(const AccountProfile& profile, const StandaloneResetRecord& record);
  void checkpoint(std::string_view step) const;
  void finish(const AccountProfile& profile);

  DesktopDatabaseClient& client_;
  LocalStorage& local_;
  const DomainRules& rules_;
  RuntimeMigrationsConfig migrations_;
  StandaloneResetSeams seams_;
};

}  // namespace kestrova::app
