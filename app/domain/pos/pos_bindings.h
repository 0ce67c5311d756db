// Which installation owns a register: a chain of bindings (epoch 1, 2, ...), each ended by at
// most one release naming the next owner. Bindings and releases are facts, never changed; a
// binding restored from a backup onto this installation is fenced and must be re-bound
// ("recovery") before it authorises new work.
//
// State of the register's latest binding (by epoch, then sync id, descending):
//   unbound   no binding;
//   conflict  two bindings share an epoch, a binding has more than one release, or more than
//             one binding lacks a release;
//   handover  the latest binding has a release (nextOwnerInstallId);
//   owned     otherwise, by ownerInstallId; requiresRebind when this installation holds a fence
//             for it.
// Writers run in a savepoint of the caller's transaction, check their permission and record an
// audit entry; refusals are PosOperationError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

struct PosBindingState {
  std::string state = "unbound";  // unbound, owned, handover, conflict
  std::optional<int64_t> bindingId;
  std::optional<std::string> bindingSyncId;
  int64_t epoch = 0;
  std::optional<std::string> ownerInstallId;
  std::optional<std::string> nextOwnerInstallId;  // handover
  std::optional<std::string> releaseSyncId;       // handover
  bool requiresRebind = false;                    // owned, fenced for this installation

  // Owned by this installation and not fenced: it may open sessions and sell.
  bool authorises(std::string_view installId) const {
    return state == "owned" && ownerInstallId == installId && !requiresRebind;
  }
};

PosBindingState readPosBindingState(SqlExecutor& tx, int64_t registerId,
                                    std::string_view installId);
// {state, bindingSyncId, epoch, ownerInstallId, nextOwnerInstallId, requiresRebind,
//  ownedHere}.
Json posBindingJson(const PosBindingState& state, std::string_view installId);

// The first binding of an unbound register (permission pos-registers assign): target 1 to 200
// characters, register active, no open session.
Json assignInitialPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                           const std::string& targetInstallId,
                                           const PosContext& context,
                                           const DomainServices& services);
// Takes the register on this installation: nothing when already owned here, the initial
// assignment when unbound, the next epoch when handed over to this installation, a recovery
// re-binding when fenced here.
Json bindPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                  const PosContext& context, const DomainServices& services);
// Releases the owned register to another installation; repeating it for the same target changes
// nothing. Releasing another installation's register needs an active business membership and is
// recorded as a manager reassignment.
Json handoverPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                      const std::string& targetInstallId, const PosContext& context,
                                      const DomainServices& services);

// After a backup was restored: fences the latest binding of every register that this
// installation owned, so each must be re-bound before new work. Returns how many were fenced.
int64_t fencePosBindingsAfterRestore(SqlExecutor& tx, std::string_view installId);

}  // namespace kestrova::app
