#include "app/domain/pos/pos_bindings.h"

#include <map>
#include <set>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_registers.h"
#include "app/platform/access/normalized_text.h"
#include "base/canonical_json.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr size_t kMaxInstallIdLength = 200;

struct BindingRow {
  int64_t id = 0;
  std::string syncId;
  int64_t epoch = 0;
  std::string owner;
  std::vector<Json> releases;
};

std::vector<BindingRow> bindingsOf(SqlExecutor& tx, int64_t registerId) {
  std::vector<BindingRow> bindings;
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, epoch, owner_install_id FROM pos_register_bindings WHERE "
           "register_id = ? ORDER BY epoch DESC, sync_id DESC",
           {registerId}))
    bindings.push_back({rows::integer(row, "id"),
                        rows::text(row, "sync_id"),
                        rows::integer(row, "epoch"),
                        rows::text(row, "owner_install_id"),
                        {}});
  std::map<int64_t, BindingRow*> byId;
  for (BindingRow& binding : bindings)
    byId[binding.id] = &binding;
  for (const Json& release : tx.getAllAsync(
           "SELECT release.id, release.sync_id, release.binding_id, release.next_owner_install_id "
           "FROM pos_register_binding_releases AS release JOIN pos_register_bindings AS binding ON "
           "binding.id = release.binding_id WHERE binding.register_id = ? ORDER BY release.id",
           {registerId}))
    byId[rows::integer(release, "binding_id")]->releases.push_back(release);
  return bindings;
}

bool isConflicted(const std::vector<BindingRow>& bindings) {
  std::set<int64_t> epochs;
  int unreleased = 0;
  for (const BindingRow& binding : bindings) {
    if (!epochs.insert(binding.epoch).second || binding.releases.size() > 1)
      return true;
    unreleased += binding.releases.empty() ? 1 : 0;
  }
  return unreleased > 1;
}

bool isFenced(SqlExecutor& tx, std::string_view bindingSyncId, std::string_view installId) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM pos_local_binding_fences WHERE binding_sync_id = ? AND "
          "install_id = ?",
          {std::string(bindingSyncId), std::string(installId)})
      .has_value();
}

std::string validTarget(std::string_view given) {
  const std::string target = trimmedText(given);
  const auto length = utf16Length(target);
  if (target.empty() || !length || *length > kMaxInstallIdLength)
    throw PosOperationError("invalid_handover_target");
  return target;
}

// The register for a new binding: it exists, is active and has no open session.
void requireBindableRegister(TransactionContext& tx, int64_t registerId) {
  const Json row = requirePosRegisterRow(tx, registerId);
  if (rows::optionalText(row, "archived_at"))
    throw PosOperationError("register_retired");
  if (openPosSessionOfRegister(tx, registerId))
    throw PosOperationError("session_open");
}

std::string registerSyncId(TransactionContext& tx, int64_t registerId) {
  return rows::text(requirePosRegisterRow(tx, registerId), "sync_id");
}

struct NewBinding {
  int64_t epoch = 1;
  std::optional<int64_t> previousId;
  std::optional<std::string> previousSyncId;
  std::optional<std::string> releaseSyncId;
  std::optional<std::string> action;  // "recovery"
  std::optional<std::string> assignedBy;
};

int64_t writeBinding(TransactionContext& tx, int64_t registerId, const std::string& owner,
                     const NewBinding& binding, const DomainServices& services) {
  const std::string syncId = createSyncId("pos-binding", *services.clock);
  const std::string now = nowIso(services);
  Json payload = {{"schema_version", 1},
                  {"sync_id", syncId},
                  {"register_sync_id", registerSyncId(tx, registerId)},
                  {"epoch", binding.epoch},
                  {"previous_binding_sync_id", rows::nullable(binding.previousSyncId)},
                  {"owner_install_id", owner},
                  {"bound_at", now}};
  if (binding.releaseSyncId)
    payload["release_sync_id"] = *binding.releaseSyncId;
  if (binding.action)
    payload["binding_action"] = *binding.action;
  if (binding.assignedBy)
    payload["assigned_by_install_id"] = *binding.assignedBy;
  const int64_t id =
      tx.runAsync(
            "INSERT INTO pos_register_bindings (sync_id, register_id, epoch, previous_binding_id, "
            "owner_install_id, bound_at, source_payload) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {syncId, registerId, binding.epoch, rows::nullable(binding.previousId), owner, now,
             canonicalJson(payload)})
          .lastInsertRowId;
  recordPosMutation(tx, services, "pos-registers", "bind", syncId,
                    {{"registerId", registerId}, {"epoch", binding.epoch}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "pos_register_binding", syncId);
  return id;
}

std::string writeRelease(TransactionContext& tx, const PosBindingState& state,
                         const std::string& releasing, const std::string& nextOwner,
                         bool managerReassignment, const DomainServices& services) {
  const std::string syncId = createSyncId("pos-handover", *services.clock);
  const std::string now = nowIso(services);
  Json payload = {{"schema_version", 1},
                  {"sync_id", syncId},
                  {"binding_sync_id", *state.bindingSyncId},
                  {"releasing_install_id", releasing},
                  {"next_owner_install_id", nextOwner},
                  {"released_at", now}};
  if (managerReassignment) {
    payload["release_action"] = "manager_reassignment";
    payload["previous_owner_install_id"] = *state.ownerInstallId;
  }
  tx.runAsync(
      "INSERT INTO pos_register_binding_releases (sync_id, binding_id, releasing_install_id, "
      "next_owner_install_id, released_at, source_payload) VALUES (?, ?, ?, ?, ?, ?)",
      {syncId, *state.bindingId, releasing, nextOwner, now, canonicalJson(payload)});
  recordPosMutation(tx, services, "pos-registers", "handover", syncId,
                    {{"nextOwnerInstallId", nextOwner}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "pos_register_binding_release", syncId);
  return syncId;
}

Json stateAnswer(TransactionContext& tx, int64_t registerId, const PosContext& context) {
  return posBindingJson(readPosBindingState(tx, registerId, context.installId), context.installId);
}

}  // namespace

PosBindingState readPosBindingState(SqlExecutor& tx, int64_t registerId,
                                    std::string_view installId) {
  const std::vector<BindingRow> bindings = bindingsOf(tx, registerId);
  PosBindingState state;
  if (bindings.empty())
    return state;
  const BindingRow& latest = bindings.front();
  state.bindingId = latest.id;
  state.bindingSyncId = latest.syncId;
  state.epoch = latest.epoch;
  state.ownerInstallId = latest.owner;
  if (isConflicted(bindings)) {
    state.state = "conflict";
  } else if (!latest.releases.empty()) {
    state.state = "handover";
    state.nextOwnerInstallId = rows::optionalText(latest.releases.front(), "next_owner_install_id");
    state.releaseSyncId = rows::text(latest.releases.front(), "sync_id");
  } else {
    state.state = "owned";
    state.requiresRebind = isFenced(tx, latest.syncId, installId);
  }
  return state;
}

Json posBindingJson(const PosBindingState& state, std::string_view installId) {
  return {{"state", state.state},
          {"bindingSyncId", rows::nullable(state.bindingSyncId)},
          {"epoch", state.epoch},
          {"ownerInstallId", rows::nullable(state.ownerInstallId)},
          {"nextOwnerInstallId", rows::nullable(state.nextOwnerInstallId)},
          {"requiresRebind", state.requiresRebind},
          {"ownedHere", state.authorises(installId)}};
}

Json assignInitialPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                           const std::string& targetInstallId,
                                           const PosContext& context,
                                           const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-registers", "assign");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string target = validTarget(targetInstallId);
    requireBindableRegister(sp, registerId);
    if (readPosBindingState(sp, registerId, context.installId).state != "unbound")
      throw PosOperationError("register_not_unassigned");
    NewBinding binding;
    binding.assignedBy = context.installId;
    writeBinding(sp, registerId, target, binding, services);
    return stateAnswer(sp, registerId, context);
  });
}

Json bindPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                  const PosContext& context, const DomainServices& services) {
  requirePosAudit(services);
  return tx.withSavepoint([&](TransactionContext& sp) {
    requirePosRegisterRow(sp, registerId);
    const PosBindingState state = readPosBindingState(sp, registerId, context.installId);
    const bool takesHandover =
        state.state == "handover" && state.nextOwnerInstallId == context.installId;
    requirePermission(services, "pos-registers", takesHandover ? "accept" : "assign");
    if (state.state == "conflict")
      throw PosOperationError("binding_conflict");
    if (state.state == "unbound") {
      requireBindableRegister(sp, registerId);
      NewBinding binding;
      binding.assignedBy = context.installId;
      writeBinding(sp, registerId, context.installId, binding, services);
      return stateAnswer(sp, registerId, context);
    }
    if (state.state == "owned" && state.ownerInstallId == context.installId) {
      if (!state.requiresRebind)
        return stateAnswer(sp, registerId, context);
      // A restored copy: release to ourselves, then bind again as a recovery.
      const std::string release =
          writeRelease(sp, state, context.installId, context.installId, false, services);
      NewBinding binding{state.epoch + 1, state.bindingId, state.bindingSyncId,
                         release,         "recovery",      std::nullopt};
      writeBinding(sp, registerId, context.installId, binding, services);
      return stateAnswer(sp, registerId, context);
    }
    if (state.state == "handover") {
      if (!takesHandover)
        throw PosOperationError("register_not_bound");
      NewBinding binding{state.epoch + 1,     state.bindingId, state.bindingSyncId,
                         state.releaseSyncId, std::nullopt,    std::nullopt};
      writeBinding(sp, registerId, context.installId, binding, services);
      return stateAnswer(sp, registerId, context);
    }
    throw PosOperationError("register_owned_elsewhere");
  });
}

Json handoverPosRegisterInTransaction(TransactionContext& tx, int64_t registerId,
                                      const std::string& targetInstallId, const PosContext& context,
                                      const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-registers", "assign");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string target = validTarget(targetInstallId);
    requirePosRegisterRow(sp, registerId);
    const PosBindingState state = readPosBindingState(sp, registerId, context.installId);
    if (state.state == "handover" && state.nextOwnerInstallId == target)
      return stateAnswer(sp, registerId, context);
    if (state.state == "conflict")
      throw PosOperationError("binding_conflict");
    if (state.state != "owned" || state.requiresRebind)
      throw PosOperationError("register_owned_elsewhere");
    if (state.ownerInstallId == target)
      throw PosOperationError("invalid_handover_target");
    const bool elsewhere = state.ownerInstallId != context.installId;
    if (elsewhere && !(context.businessWorkspace && context.activeMembership))
      throw PosOperationError("business_required");
    writeRelease(sp, state, context.installId, target, elsewhere, services);
    return stateAnswer(sp, registerId, context);
  });
}

int64_t fencePosBindingsAfterRestore(SqlExecutor& tx, std::string_view installId) {
  int64_t fenced = 0;
  for (const Json& row : tx.getAllAsync("SELECT id FROM pos_registers ORDER BY id")) {
    const PosBindingState state = readPosBindingState(tx, rows::integer(row, "id"), installId);
    if (!state.bindingSyncId || state.ownerInstallId != installId)
      continue;
    fenced += tx.runAsync(
                    "INSERT OR IGNORE INTO pos_local_binding_fences (binding_sync_id, install_id) "
                    "VALUES (?, ?)",
                    {*state.bindingSyncId, std::string(installId)})
                  .changes;
  }
  return fenced;
}

}  // namespace kestrova::app
