// The inventory accounting method (periodic or perpetual) and its dated revisions
// (inventory_policy_revisions). The method on a date is the revision with the latest
// effective_from on or before it; a revision changes the method from its date on, and the
// inventory journals dated from then are re-posted under it (inventory_gl.h: under the periodic
// method only opening stock posts).
//
// Two ways a workspace gets a new revision here:
// - the first choice of a business without any accounting history, effective the day after the
//   revision in force (selectInitialInventoryAccountingMethod);
// - a conversion at the boundary of an approved inventory close, effective the day after the
//   closed period ends (convertInventoryMethod): the closed period keeps its method, everything
//   after it is re-posted under the new one.
// Every function runs in the caller's transaction; writers use a savepoint, so a failure leaves
// nothing behind. Failures are InventoryAccountingError with the codes named below. The writers
// need the permission accounting.inventory_method.change, which no resource of the domain's
// permission seam carries: their callers check it (the console does, per operation).
#pragma once

#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr const char* kInitialInventoryPolicyReason = "initial-selection";

struct InventoryPolicyRevision {
  std::string syncId;
  int64_t revision = 0;
  std::string method;  // "periodic" or "perpetual"
  std::string effectiveFrom;
  std::optional<std::string> predecessorSyncId;
  std::optional<std::string> boundaryCloseSyncId;
  std::string reason;
  std::string approvedAt;
  std::optional<std::string> actorSyncId;
};
Json toJson(const InventoryPolicyRevision& revision);

// The revision in force on the business date; policy_missing "Inventory accounting policy is
// missing for this date" when none is.
InventoryPolicyRevision readInventoryPolicyOn(TransactionContext& tx, const std::string& date);
// Its method: "periodic" or "perpetual" (the documents ask it for inward freight).
std::string inventoryMethodAt(TransactionContext& tx, const std::string& date);
// The latest revision, when any.
std::optional<InventoryPolicyRevision> readCurrentInventoryPolicy(TransactionContext& tx);
// Every revision, oldest first.
Json listInventoryPolicyRevisions(TransactionContext& tx);

// Whether anything has been recorded that a method governs: stock movements, journal entries,
// counts, closes, submitted documents or payments, transfers.
bool hasInventoryAccountingHistory(TransactionContext& tx);

struct InitialMethodChoice {
  std::string targetMethod;
  std::optional<std::string> syncId;
  std::optional<std::string> actorSyncId;
  bool sharedBusiness = false;  // the workspace belongs to a business shared between devices
};

// The target must be periodic or perpetual (method_changed); choosing the method already in force
// answers the current revision. Refused when any history exists, or in a shared business when the
// current revision is not the first (conversion_boundary, "Existing accounting history requires a
// closed-period conversion"). A shared business must coordinate the choice with its other devices,
// which needs the synchronisation service (coordination_required; a choice already waiting for it:
// coordination_pending). Answers the revision in force afterwards.
InventoryPolicyRevision selectInitialInventoryAccountingMethod(TransactionContext& tx,
                                                               const DomainServices& services,
                                                               const InitialMethodChoice& choice);

struct MethodConversion {
  std::string targetMethod;
  std::string boundaryCloseSyncId;  // an approved (closed) inventory close
  std::string reason;               // non-blank
  std::optional<std::string> syncId;
  std::optional<std::string> actorSyncId;
  bool sharedBusiness = false;
};

// The close must be a closed inventory close
// (not_closed); the new revision is effective the day after its period ends, which must be after
// every existing revision and after the latest closed inventory period (conversion_boundary);
// the target must differ from the method in force then (method_changed). Re-posts the inventory
// journals dated from the new revision on. Answers the new revision.
InventoryPolicyRevision convertInventoryMethod(TransactionContext& tx,
                                               const DomainServices& services,
                                               const MethodConversion& conversion);

// Re-posts the inventory journals of every product with valued stock dated on or after date
// (after a revision from that date was written here or arrived from a peer).
void repostInventoryGlFrom(TransactionContext& tx, const std::string& date);

}  // namespace kestrova::app
