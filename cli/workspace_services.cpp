#include "cli/workspace_services.h"

#include <mutex>
#include <optional>

#include "app/domain/inventory/stock_alerts.h"

namespace kestrova::cli {

// What the services share with the sinks they installed: a notice may come from a transaction that
// commits after the services stopped, or after they are gone.
struct WorkspaceServices::State {
  std::mutex mutex;
  std::optional<std::string> workspaceId;
  Json notices = Json::array();
  std::function<void()> listener;

  void deliver(const std::string& from, Json notice) {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      if (workspaceId != from)
        return;  // the services of that workspace have stopped
      notices.push_back(std::move(notice));
      tell = listener;
    }
    if (tell)
      tell();
  }
};

// The core's stock-alert sink for one workspace's run of the services.
class WorkspaceServices::Sink final : public app::StockAlertSink {
 public:
  Sink(std::weak_ptr<State> state, std::string workspaceId)
      : state_(std::move(state)), workspaceId_(std::move(workspaceId)) {}
  void lowStock(const std::vector<int64_t>& productIds) override {
    if (const std::shared_ptr<State> state = state_.lock())
      state->deliver(
          workspaceId_,
          {{"kind", "lowStock"}, {"workspaceId", workspaceId_}, {"productIds", productIds}});
  }

 private:
  const std::weak_ptr<State> state_;
  const std::string workspaceId_;
};

WorkspaceServices::WorkspaceServices() : state_(std::make_shared<State>()) {}

WorkspaceServices::~WorkspaceServices() {
  stop();
}

Json WorkspaceServices::start(const std::string& workspaceId) {
  std::lock_guard lock(state_->mutex);
  if (state_->workspaceId != workspaceId) {
    state_->workspaceId = workspaceId;
    state_->notices = Json::array();
    app::installStockAlertSink(std::make_shared<Sink>(state_, workspaceId));
  }
  return {{"workspaceId", workspaceId},
          {"services", {{"stockAlerts", "running"}, {"sync", "notAvailable"}}}};
}

void WorkspaceServices::stop() {
  std::lock_guard lock(state_->mutex);
  if (!state_->workspaceId)
    return;
  app::installStockAlertSink(nullptr);
  state_->workspaceId.reset();
  state_->notices = Json::array();
}

Json WorkspaceServices::takeNotices() {
  std::lock_guard lock(state_->mutex);
  Json taken = Json::array();
  taken.swap(state_->notices);
  return taken;
}

void WorkspaceServices::setNoticeListener(std::function<void()> listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(listener);
}

}  // namespace kestrova::cli
