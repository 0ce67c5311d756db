// The services that run while a workspace is ready in the front end, started once per ready
// workspace and stopped when the page leaves it (another workspace, the process ends).
//
// Running today: the stock-alert notices. While a workspace's services run, the core's low-stock
// notices (app/domain/inventory/stock_alerts.h) are kept here as
// {"kind": "lowStock", "workspaceId": ..., "productIds": [...]} until the page takes them, and the
// notice listener (the desktop window's nudge to its page) hears that one is waiting.
// Synchronisation has no runtime in the core yet: its scheduler is to start and stop here, beside
// the notices, once it exists (start() reports it as not available).
//
// Thread-safe. The listener is called on the thread that committed the change (a call's worker),
// so it must only hand over (it must not call back into the front-end service).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

namespace kestrova::app {
class StockAlertSink;
}

namespace kestrova::cli {

class WorkspaceServices {
 public:
  WorkspaceServices();
  // Stops the services; the sink must not be used after this.
  ~WorkspaceServices();
  WorkspaceServices(const WorkspaceServices&) = delete;
  WorkspaceServices& operator=(const WorkspaceServices&) = delete;

  // Starts the services for this workspace; a second start for the same workspace leaves them
  // running, a start for another one stops the first one's services (its waiting notices are
  // dropped). Answers {"workspaceId": ..., "services": {"stockAlerts": "running",
  // "sync": "notAvailable"}}.
  Json start(const std::string& workspaceId);
  // Stops the services and drops waiting notices; nothing when none run.
  void stop();
  // The notices waiting, oldest first; they are no longer kept.
  Json takeNotices();
  // Called whenever a notice arrives (nullptr: nobody is told).
  void setNoticeListener(std::function<void()> listener);
  // The sink the console passes to the operations it runs (BusinessConsole::setStockAlertSink):
  // it keeps their low-stock notices while the services run and drops them otherwise.
  app::StockAlertSink& stockAlertSink();

 private:
  struct State;
  class Sink;
  std::shared_ptr<State> state_;
  std::unique_ptr<Sink> sink_;
};

}  // namespace kestrova::cli
