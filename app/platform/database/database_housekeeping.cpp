// The per-open housekeeping of the database runtime (declared in database_runtime.h): done once per
// open on the first leased adapter, before any BEGIN, so its statements autocommit.
#include "app/platform/database/database_runtime.h"

#include "app/platform/database/sql_helpers.h"

namespace kestrova::app {
namespace {

constexpr const char* kInterruptedRunMessage = "Interrupted by application or workspace lifecycle";

bool adapterHasTable(TransactionAdapter& adapter, const std::string& table) {
  return !adapter.getAll(kTableExistsSql, {Json(table)}).empty();
}

// Drives a transaction of the valuation rebuild on an adapter the caller keeps leased.
class BorrowedAdapter final : public TransactionAdapter {
 public:
  explicit BorrowedAdapter(TransactionAdapter& inner) : inner_(inner) {}
  void control(const std::string& sql) override { inner_.control(sql); }
  RunResult run(const std::string& sql, const SqlParams& params) override {
    return inner_.run(sql, params);
  }
  std::vector<Json> getAll(const std::string& sql, const SqlParams& params) override {
    return inner_.getAll(sql, params);
  }

 private:
  TransactionAdapter& inner_;
};

}  // namespace

void DatabaseRuntime::housekeeping(TransactionAdapter& adapter) {
  if (!valuationReady_) {
    if (adapterHasTable(adapter, "inventory_valuation_state")) {
      const auto rows =
          adapter.getAll("SELECT needs_rebuild FROM inventory_valuation_state WHERE id = 1", {});
      if (!rows.empty() && sqlTruthy(rows.front().value("needs_rebuild", Json())) &&
          hooks_.rebuildInventoryValuation) {
        TransactionCoordinator rebuild(hooks_.reportError);
        rebuild.transaction(
            activeIdentity(),
            [&adapter](const WorkspaceIdentity&) {
              return std::make_unique<BorrowedAdapter>(adapter);
            },
            [this](TransactionContext& context) { hooks_.rebuildInventoryValuation(context); });
      }
    }
    valuationReady_ = true;
  }
  if (!operationalRecoveryComplete_) {
    if (adapterHasTable(adapter, "sync_runs")) {
      const std::string now = isoInstant(clock_->nowMillis());
      adapter.run(
          "UPDATE sync_runs SET status = 'skipped', finished_at = ?, updated_at = ?, "
          "error_message = ? WHERE status = 'running'",
          {Json(now), Json(now), Json(kInterruptedRunMessage)});
    }
    operationalRecoveryComplete_ = true;
  }
}

}  // namespace kestrova::app
