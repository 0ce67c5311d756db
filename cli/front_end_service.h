// What the front end calls, in one object: the business console's operations (`call`), the host's
// commands (`invoke`), and the page-level operations the console does not own: the workspace
// registry ("workspaces.*"), the application language ("app.language", "app.set-language") and
// the services of the ready workspace (workspace_services.h): "app.workspace-ready" starts them for
// the active workspace once it is activated, "app.notices" hands over the notices waiting. Any
// change of the active workspace stops them until the page reports the next one ready.
//
// One service per process and data folder: it claims the data folder (a second process fails with
// the host's "in use" text), builds the host (with the given window system) and one application
// page on the workspace registry. Every call answers, never throws:
//   call   -> {"ok": <result>} or {"error": {"code": <code or null>, "message": <text>}}
//   invoke -> {"ok": <result>} or {"error": <the host's rejection text>}
// Thread-safe: calls are serialised on one mutex (the console and the workspace store are
// single-threaded objects; the database runtime serialises its work anyway). Host commands do not
// take that mutex, so a reveal or an update status never waits behind a long business call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/app_paths.h"
#include "base/json.h"
#include "cli/workspace_services.h"

namespace kestrova::host {
class WindowSystem;
}

namespace kestrova::cli {

class CommandLineWorkspaces;

class FrontEndService {
 public:
  explicit FrontEndService(const AppPaths& paths,
                           std::shared_ptr<host::WindowSystem> windows = nullptr);
  ~FrontEndService();
  FrontEndService(const FrontEndService&) = delete;
  FrontEndService& operator=(const FrontEndService&) = delete;

  Json call(const std::string& op, const Json& args);
  // Told whenever a notice of the ready workspace is waiting
  // (WorkspaceServices::setNoticeListener).
  void setNoticeListener(std::function<void()> listener);
  Json invoke(const std::string& command, const Json& args);

  // Parses a request body {"op": ..., "args": {...}} (call) or {"command": ..., "args": {...}}
  // (invoke) and answers it; a malformed body is answered with the console's malformed-line error
  // (call) or a rejection text (invoke).
  Json callBody(const std::string& body);
  Json invokeBody(const std::string& body);

 private:
  Json callLocked(const std::string& op, const Json& args);

  struct Page;
  std::mutex mutex_;
  std::unique_ptr<CommandLineWorkspaces> workspaces_;
  std::unique_ptr<Page> page_;
  WorkspaceServices services_;
};

}  // namespace kestrova::cli
