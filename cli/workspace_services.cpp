#include "cli/workspace_services.h"

#include <mutex>
#include <optional>

#include "app/domain/inventory/stock_alerts.h"

namespace kestrova::cli {

// What the services share with their sink.
struct WorkspaceServices::State {
  std::mutex mutex;
  std::optional<std::string> workspaceId;
  Json notices = Json::array();
  std::function<void()> listener;

  // Keeps a low-stock notice of the workspace whose services run; nothing when none run.
  void deliverLowStock(const std::vector<int64_t>& productIds) {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      if (!workspaceId)
        return;  // the services have stopped
      notices.push_back(
          {{"kind", "lowStock"}, {"workspaceId", *workspaceId}, {"productIds", productIds}});
      tell = listener;
    }
    if (tell)
      tell();
  }
};

// The core's stock-alert sink: the console's operations notice through it, and it keeps the
// notices while the services run. The changes come from the console of the front end, which
// acts on the active workspace, and the services of a workspace stop as soon as the page leaves
// it, so a notice belongs to the workspace whose services run when it arrives.
class WorkspaceServices::Sink final : public app::StockAlertSink {
 public:
  explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void lowStock(const std::vector<int64_t>& productIds) override {
    state_->deliverLowStock(productIds);
  }

 private:
  const std::shared_ptr<State> state_;
};

WorkspaceServices::WorkspaceServices()
    : state_(std::make_shared<State>()), sink_(std::make_unique<Sink>(state_)) {}

app::StockAlertSink& WorkspaceServices::stockAlertSink() {
  return *sink_;
}

WorkspaceServices::~WorkspaceServices() {
  stop();
}

Json WorkspaceServices::start(const std::string& workspaceId) {
  std::lock_guard lock(state_->mutex);
  if (state_->workspaceId != workspaceId) {
    state_->workspaceId = workspaceId;
    state_->notices = Json::array();
  }
  return {{"workspaceId", workspaceId},
          {"services", {{"stockAlerts", "running"}, {"sync", "notAvailable"}}}};
}

void WorkspaceServices::stop() {
  std::lock_guard lock(state_->mutex);
  if (!state_->workspaceId)
    return;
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
