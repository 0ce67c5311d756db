// The workspaces of the data folder as the command line sees them: the data folder claimed for
// this process, a host on it, the application's local storage, and one application page on the
// workspace registry (app::WorkspacePage), its registry initialised as at the application's first
// start. One thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/console/operation_table.h"
#include "app/platform/workspaces/workspace_page.h"
#include "base/app_paths.h"

namespace kestrova::host {
class DataFolderLock;
class Host;
class WindowSystem;
}  // namespace kestrova::host

namespace kestrova::cli {

class CommandLineWorkspaces {
 public:
  // Fails with the host's text when another process holds the data folder, and with the
  // registry's errors when it cannot be read.
  // windows: the host's window system (null: headless windows, as on the command line).
  explicit CommandLineWorkspaces(const AppPaths& paths,
                                 std::shared_ptr<host::WindowSystem> windows = nullptr);
  ~CommandLineWorkspaces();

  app::WorkspacePage& page() { return *page_; }
  app::WorkspaceStore& store() { return page_->store(); }
  host::Host& host() { return *host_; }

  // The page whose database runtime opens the workspace: the application page for the active
  // workspace (id absent or the active one's), else a second page on the same host bound to that
  // workspace, which leaves the active workspace as it is. Fails with "Account not found." for an
  // unknown id and "Active account is not initialized." when there is no active workspace.
  app::AppRuntime& pageFor(const std::optional<std::string>& id);
  // This installation and the signed-in local account of the workspace of that id (absent: the
  // active one), as the business console records them on point-of-sale work.
  app::ConsoleDevice deviceFor(const std::optional<std::string>& id);

 private:
  std::shared_ptr<host::DataFolderLock> folder_;
  std::unique_ptr<host::Host> host_;
  app::RuntimeMigrationsConfig migrations_;
  std::unique_ptr<app::WorkspacePage> page_;
  std::unique_ptr<app::AppRuntime> namedPage_;
};

}  // namespace kestrova::cli
