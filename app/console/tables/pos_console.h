// What the point-of-sale console tables share: the cashier's context built from the console's
// device and business context, and the readers of the lists the operations take.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/console/operation_table.h"
#include "app/domain/pos/pos_context.h"
#include "app/domain/pos/pos_numbering.h"
#include "app/domain/pos/pos_sessions.h"
#include "app/platform/services/secure_storage_client.h"

namespace kestrova::app {

// The device's installation and person under the call's business context; fails
// pos.workspace_changed when the console was given no installation.
PosContext posContextOf(const OperationCall& call);

// The ids under member of each record of the list argument name (absent: none); a record without
// a positive integer there fails console.invalid_argument.
std::vector<int64_t> recordIds(const Arguments& args, const std::string& name,
                               const std::string& member);

// [{moneyAccountSyncId, currency, amount}] of the list argument name.
std::vector<PosCashCount> cashCounts(const Arguments& args, const std::string& name);

// The reserve of receipt and return numbers in the page's secure storage.
class SecureNumberingStorage final : public PosNumberingStorage {
 public:
  explicit SecureNumberingStorage(SecureStorageClient& client) : client_(client) {}
  std::optional<std::string> read(const std::string& key) override {
    return client_.getSecureItem(key);
  }
  void write(const std::string& key, const std::string& value) override {
    client_.setSecureItem(key, value);
  }

 private:
  SecureStorageClient& client_;
};

// An operation "<resource>.<name>" of the point of sale guarded by the pos-receipts permission of
// action, run with the cashier's context.
OperationDefinition cashierOperation(
    const std::string& resource, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&, const PosContext&)> run);

}  // namespace kestrova::app
