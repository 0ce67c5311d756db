// Workspaces on a real host in a temporary folder: the host's file credential store (chosen as
// the application would choose it), durable local storage in the folder, and pages built as the
// application builds them (WorkspacePage: the registry's active workspace opened with the real
// schema, chart and accounting initialisation).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "app/domain/workspace/workspace_domain_rules.h"
#include "app/platform/workspaces/workspace_page.h"
#include "testing/app_host_fixture.h"

namespace kestrova::app::testing {

// Chooses the host's file credential store for the fixture's lifetime (read when a host starts).
class FileSecureStorageChoice {
 public:
  FileSecureStorageChoice() {
    const char* previous = std::getenv("KESTROVA_SECURE_STORAGE");
    if (previous != nullptr)
      previous_ = previous;
    hadPrevious_ = previous != nullptr;
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  }
  ~FileSecureStorageChoice() {
    if (hadPrevious_)
      setenv("KESTROVA_SECURE_STORAGE", previous_.c_str(), 1);
    else
      unsetenv("KESTROVA_SECURE_STORAGE");
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

class WorkspaceFixture {
 public:
  WorkspaceFixture() = default;

  // A new page (as after a start or a reload) on the same host and local storage.
  std::unique_ptr<WorkspacePage> openPage(WorkspaceStoreHooks hooks = {}) {
    WorkspacePageOptions options;
    options.bridge = std::make_shared<InProcessBridge>(host.host());
    options.sessionStorage = host.session();
    options.localStorage = local;
    options.clock = clock;
    options.storeHooks = std::move(hooks);
    options.domain = std::make_shared<WorkspaceDomainRules>();
    return std::make_unique<WorkspacePage>(std::move(options));
  }

  // The database file of a workspace.
  std::filesystem::path databaseFile(const std::string& name) {
    return host.environment().paths.roamingData / name;
  }

  kestrova::testing::TempDir folder;
  FileSecureStorageChoice secureStorageChoice;
  kestrova::testing::AppHostFixture host{folder.path()};
  LocalStoragePtr local = std::make_shared<LocalStorage>(folder.path() / "local");
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// An instant as every writer stores it ("2026-03-01T10:30:00.000Z"), as a GLOB pattern.
inline constexpr const char* kIsoInstantGlob =
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z";

inline std::string messageOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace kestrova::app::testing
