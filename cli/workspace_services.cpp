#include "cli/workspace_services.h"

#include "app/domain/inventory/stock_alerts.h"

namespace kestrova::cli {

// The core's stock-alert sink for one workspace's run of the services. A notice registered before
// the services stopped may still arrive afterwards; the owner drops it then.
class WorkspaceServices::Sink final : public app::StockAlertSink {
 public:
  Sink(WorkspaceServices& owner, std::string workspaceId)
      : owner_(owner), workspaceId_(std::move(workspaceId)) {}
  void lowStock(const std::vector<int64_t>& productIds) override {
    owner_.deliver(
        workspaceId_,
        {{"kind", "lowStock"}, {"workspaceId", workspaceId_}, {"productIds", productIds}});
  }

 private:
  WorkspaceServices& owner_;
  const std::string workspaceId_;
};

WorkspaceServices::WorkspaceServices() = default;

WorkspaceServices::~WorkspaceServices() {
  stop();
}

Json WorkspaceServices::start(const std::string& workspaceId) {
  std::lock_guard lock(mutex_);
  if (workspaceId_ != workspaceId) {
    workspaceId_ = workspaceId;
    notices_ = Json::array();
    sink_ = std::make_shared<Sink>(*this, workspaceId);
    app::installStockAlertSink(sink_);
  }
  return {{"workspaceId", workspaceId},
          {"services", {{"stockAlerts", "running"}, {"sync", "notAvailable"}}}};
}

void WorkspaceServices::stop() {
  std::lock_guard lock(mutex_);
  if (!workspaceId_)
    return;
  app::installStockAlertSink(nullptr);
  sink_.reset();
  workspaceId_.reset();
  notices_ = Json::array();
}

Json WorkspaceServices::takeNotices() {
  std::lock_guard lock(mutex_);
  Json taken = Json::array();
  taken.swap(notices_);
  return taken;
}

void WorkspaceServices::setNoticeListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void WorkspaceServices::deliver(const std::string& workspaceId, Json notice) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (workspaceId_ != workspaceId)
      return;
    notices_.push_back(std::move(notice));
    listener = listener_;
  }
  if (listener)
    listener();
}

}  // namespace kestrova::cli
