/*
 * Keeps the chain of inventory method revisions, each in force from its effective date until a
 * later one starts. Reads pick either the revision in force on a date or the one with the highest
 * number. The initial choice and the conversion at a closed period share one course inside a
 * savepoint: accept a repeat of a stored choice, check history or boundary and sync state, then
 * store through writeRevision, which also informs audit and sync. A conversion finally rebuilds
 * the journals of products with activity from its start date on.
 */
#include "app/domain/inventory/inventory_policy.h"

#include <set>

#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_gl.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/platform/database/sql_rows.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

using inventory_rows::refuse;

// Both the single read and the list use these columns, and revisionOf fetches them by name, so a
// new field has to be added in both places.
constexpr const char* kRevisionColumns =
    "sync_id, revision, method, effective_from, predecessor_sync_id, boundary_close_sync_id, "
    "reason, approved_at, actor_sync_id";

// The three optional members stay empty when their column is null, as with the predecessor of a
// first revision or the close of an initial choice.
InventoryPolicyRevision revisionOf(const Json& row) {
  InventoryPolicyRevision revision;
  revision.syncId = textMember(row, "sync_id");
  revision.revision = integerMember(row, "revision");
  revision.method = textMember(row, "method");
  revision.effectiveFrom = textMember(row, "effective_from");
  revision.predecessorSyncId = optionalTextMember(row, "predecessor_sync_id");
  revision.boundaryCloseSyncId = optionalTextMember(row, "boundary_close_sync_id");
  revision.reason = textMember(row, "reason");
  revision.approvedAt = textMember(row, "approved_at");
  revision.actorSyncId = optionalTextMember(row, "actor_sync_id");
  return revision;
}

// The condition becomes part of the SQL text, so pass fixed wording there and put values in
// params.
std::optional<InventoryPolicyRevision> revisionWhere(TransactionContext& tx,
                                                     const std::string& condition,
                                                     const SqlParams& params) {
  const auto row = tx.getFirstAsync(
      std::string("SELECT ") + kRevisionColumns + " FROM inventory_policy_revisions " + condition,
      params);
  return row ? std::optional(revisionOf(*row)) : std::nullopt;
}

// The journal rebuild tests for periodic alone and would treat any other word as perpetual, so
// unknown methods have to be stopped before they are stored.
void requireMethod(const std::string& method) {
  if (method != "periodic" && method != "perpetual")
    refuse("method_changed", "Inventory accounting method must be periodic or perpetual");
}

// The revisions of a shared business are agreed through the server; this workspace cannot write
// one on its own.
void refuseUncoordinated(TransactionContext& tx, bool sharedBusiness) {
  // Looks for a revision that is still on its way through sync and has no local row yet. An intent
  // whose revision is already stored here does not block, so a revision this workspace has just
  // written and queued does not stand in the way of the next change.
  if (tx.getFirstAsync(
          "SELECT 1 AS pending FROM framework_sync_intents "
          "WHERE resource = 'inventory-policy-revisions' "
          "AND status IN ('queued', 'sending', 'conflict') "
          "AND record_id NOT IN (SELECT sync_id FROM inventory_policy_revisions) LIMIT 1"))
    refuse("coordination_pending", "Wait for the inventory method to sync before changing it");
  // Tested after the pending check, so a shared business with a change under way is told to wait
  // first. In either case a shared business does not get past this function.
  if (sharedBusiness)
    refuse("coordination_required",
           "A shared business changes its inventory method through an online approval");
}

// Sets the approval time itself, replacing whatever the caller put there, and returns the revision
// with it. The row, the audit record and the sync request are all given the same transaction.
InventoryPolicyRevision writeRevision(TransactionContext& tx, const DomainServices& services,
                                      InventoryPolicyRevision revision) {
  revision.approvedAt = nowIso(services);
  tx.runAsync(
      "INSERT INTO inventory_policy_revisions (sync_id, revision, method, effective_from, "
      "predecessor_sync_id, boundary_close_sync_id, reason, approved_at, actor_sync_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {revision.syncId, revision.revision, revision.method, revision.effectiveFrom,
       revision.predecessorSyncId ? Json(*revision.predecessorSyncId) : Json(),
       revision.boundaryCloseSyncId ? Json(*revision.boundaryCloseSyncId) : Json(), revision.reason,
       revision.approvedAt, revision.actorSyncId ? Json(*revision.actorSyncId) : Json()});
  // Audit and sync are optional services: a null pointer skips that step and the revision is
  // stored all the same.
  if (services.audit != nullptr)
    services.audit->record(tx, {"inventory-policy-revisions",
                                "create",
                                revision.syncId,
                                {{"method", revision.method},
                                 {"effectiveFrom", revision.effectiveFrom},
                                 {"reason", revision.reason}}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "inventory-policy-revisions", revision.syncId);
  return revision;
}

// A revision already stored under the requested sync id must be the same choice.
std::optional<InventoryPolicyRevision> existingChoice(TransactionContext& tx,
                                                      const std::optional<std::string>& syncId,
                                                      const std::string& method) {
  // Without a requested id a repeat cannot be recognised, and the call goes on as a new choice.
  if (!syncId)
    return std::nullopt;
  auto existing = revisionWhere(tx, "WHERE sync_id = ?", {*syncId});
  // The same id with the same method is a retry and returns the stored revision; with another
  // method it is refused, so an id keeps its meaning.
  if (existing && existing->method != method)
    refuse("identity_conflict", "Inventory method revision " + *syncId + " names another method");
  return existing;
}

}  // namespace

Json toJson(const InventoryPolicyRevision& revision) {
  // An absent value is written as JSON null, so the key is present in each object.
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
  };
  return {{"syncId", revision.syncId},
          {"revision", revision.revision},
          {"method", revision.method},
          {"effectiveFrom", revision.effectiveFrom},
          {"predecessorSyncId", optional(revision.predecessorSyncId)},
          {"boundaryCloseSyncId", optional(revision.boundaryCloseSyncId)},
          {"reason", revision.reason},
          {"approvedAt", revision.approvedAt},
          {"actorSyncId", optional(revision.actorSyncId)}};
}

// The date is validated first because the query compares it as plain text. The dereference at the
// end relies on refuse not returning.
InventoryPolicyRevision readInventoryPolicyOn(TransactionContext& tx, const std::string& date) {
  assertBusinessDate(date);
  auto revision =
      revisionWhere(tx, "WHERE effective_from <= ? ORDER BY effective_from DESC LIMIT 1", {date});
  if (!revision)
    refuse("policy_missing", "Inventory accounting policy is missing for this date");
  return *revision;
}

std::string inventoryMethodAt(TransactionContext& tx, const std::string& date) {
  return readInventoryPolicyOn(tx, date).method;
}

// Chosen by number, not by date, so the result may be a revision whose effective date still lies
// ahead. Use readInventoryPolicyOn for the one in force on a day.
std::optional<InventoryPolicyRevision> readCurrentInventoryPolicy(TransactionContext& tx) {
  return revisionWhere(tx, "ORDER BY revision DESC LIMIT 1", {});
}

Json listInventoryPolicyRevisions(TransactionContext& tx) {
  Json revisions = Json::array();
  for (const Json& row : tx.getAllAsync(std::string("SELECT ") + kRevisionColumns +
                                        " FROM inventory_policy_revisions ORDER BY revision"))
    revisions.push_back(toJson(revisionOf(row)));
  return revisions;
}

// A single row in events, journals, counts or closes is enough. The listed documents count at
// docstatus 1 and transfers once they have left draft, so drafts do not prevent a new initial
// choice.
bool hasInventoryAccountingHistory(TransactionContext& tx) {
  static const char* const kHistory[] = {
      "SELECT 1 FROM inventory_events",
      "SELECT 1 FROM journal_entries",
      "SELECT 1 FROM inventory_counts",
      "SELECT 1 FROM accounting_closes",
      "SELECT 1 FROM invoices WHERE docstatus = 1",
      "SELECT 1 FROM bills WHERE docstatus = 1",
      "SELECT 1 FROM credit_notes WHERE docstatus = 1",
      "SELECT 1 FROM debit_notes WHERE docstatus = 1",
      "SELECT 1 FROM delivery_notes WHERE docstatus = 1",
      "SELECT 1 FROM payments WHERE docstatus = 1",
      "SELECT 1 FROM inventory_transfers WHERE status <> 'draft'",
  };
  for (const char* query : kHistory) {
    if (tx.getFirstAsync(std::string(query) + " LIMIT 1"))
      return true;
  }
  return false;
}

InventoryPolicyRevision selectInitialInventoryAccountingMethod(TransactionContext& tx,
                                                               const DomainServices& services,
                                                               const InitialMethodChoice& choice) {
  requireMethod(choice.targetMethod);
  return tx.withSavepoint([&](TransactionContext& scoped) {
    // Answered before the history check: a retry that arrives after documents have been recorded
    // would otherwise be refused although its choice is already stored.
    if (auto existing = existingChoice(scoped, choice.syncId, choice.targetMethod))
      return *existing;
    const std::optional<InventoryPolicyRevision> current = readCurrentInventoryPolicy(scoped);
    // Choosing the current method again changes nothing, so it succeeds even when history exists.
    if (current && current->method == choice.targetMethod)
      return *current;
    // A shared business may only replace its first revision; a workspace of its own may choose
    // again as long as nothing has been recorded under the earlier choice.
    if (hasInventoryAccountingHistory(scoped) ||
        (choice.sharedBusiness && current && current->revision != 1))
      refuse("conversion_boundary",
             "Existing accounting history requires a closed-period conversion");
    // Beyond this point the business is not shared, since a shared one is refused here.
    refuseUncoordinated(scoped, choice.sharedBusiness);
    InventoryPolicyRevision revision;
    revision.syncId =
        choice.syncId ? *choice.syncId : createSyncId("inventory-policy", *services.clock);
    revision.revision = current ? current->revision + 1 : 1;
    revision.method = choice.targetMethod;
    // The first revision starts at 0001-01-01 so that ordinary dates find a policy. A replacement
    // becomes revision 2 and starts one business date later, because two revisions with the same
    // start would leave the lookup by latest effective_from without a clear winner.
    revision.effectiveFrom = current ? nextBusinessDate(current->effectiveFrom) : "0001-01-01";
    if (current)
      revision.predecessorSyncId = current->syncId;
    revision.reason = kInitialInventoryPolicyReason;
    revision.actorSyncId = choice.actorSyncId;
    return writeRevision(scoped, services, std::move(revision));
  });
}

// Starts another method right after a closed inventory period. The checks, the new revision and
// the reposted journals share one savepoint, so a failure in the reposting is not left with a
// stored revision beside it.
InventoryPolicyRevision convertInventoryMethod(TransactionContext& tx,
                                               const DomainServices& services,
                                               const MethodConversion& conversion) {
  requireMethod(conversion.targetMethod);
  // A reason made of blanks counts as missing; the trimmed text is what gets stored.
  if (trimAscii(conversion.reason).empty())
    refuse("reason_required", "Enter a reason explaining this correction.");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    // A retry must be answered here, because the stored revision would itself trip the
    // later-revision test below. It has to name the same close as well as the same method.
    if (auto existing = existingChoice(scoped, conversion.syncId, conversion.targetMethod)) {
      if (existing->boundaryCloseSyncId != conversion.boundaryCloseSyncId)
        refuse("identity_conflict",
               "Inventory method revision " + existing->syncId + " names another close");
      return *existing;
    }
    // The close must be of kind inventory and still in state closed; one that has left that state
    // no longer serves as a boundary.
    const auto close = scoped.getFirstAsync(
        "SELECT accounting_periods.ends_on AS ends_on FROM accounting_closes JOIN "
        "accounting_periods ON accounting_periods.id = accounting_closes.period_id "
        "WHERE accounting_closes.sync_id = ? AND accounting_closes.kind = 'inventory' "
        "AND accounting_closes.state = 'closed'",
        {conversion.boundaryCloseSyncId});
    if (!close)
      refuse("not_closed", "This action requires an approved inventory close.");
    // A period that ends on 2024-01-31 makes the new method start on 2024-02-01, so the closed
    // period keeps its old method.
    const std::string effectiveFrom = nextBusinessDate(textMember(*close, "ends_on"));
    // Refuses when another closed inventory period ends on or after the start date, or a revision
    // already starts then or later. Reposting from that date would otherwise change journals
    // inside a closed period, or the new revision would be inserted before an existing one.
    const auto later = scoped.getFirstAsync(
        "SELECT 1 AS found FROM accounting_closes JOIN accounting_periods ON "
        "accounting_periods.id = accounting_closes.period_id WHERE accounting_closes.kind = "
        "'inventory' AND accounting_closes.state = 'closed' AND accounting_periods.ends_on >= ? "
        "UNION ALL SELECT 1 FROM inventory_policy_revisions WHERE effective_from >= ? LIMIT 1",
        {effectiveFrom, effectiveFrom});
    if (later)
      refuse("conversion_boundary",
             "The conversion boundary is no longer eligible. Review the approved close and its "
             "existing conversion before continuing.");
    // Refuses when no revision covers the start date, which also guarantees that the unchecked
    // dereference of the current revision below finds one.
    const InventoryPolicyRevision inForce = readInventoryPolicyOn(scoped, effectiveFrom);
    if (inForce.method == conversion.targetMethod)
      refuse("method_changed", "The inventory method is already " + conversion.targetMethod);
    refuseUncoordinated(scoped, conversion.sharedBusiness);
    const InventoryPolicyRevision current = *readCurrentInventoryPolicy(scoped);
    InventoryPolicyRevision revision;
    revision.syncId =
        conversion.syncId ? *conversion.syncId : createSyncId("inventory-policy", *services.clock);
    // Numbered after the highest revision, so the order by number continues without reuse.
    revision.revision = current.revision + 1;
    revision.method = conversion.targetMethod;
    revision.effectiveFrom = effectiveFrom;
    revision.predecessorSyncId = current.syncId;
    revision.boundaryCloseSyncId = conversion.boundaryCloseSyncId;
    revision.reason = std::string(trimAscii(conversion.reason));
    revision.actorSyncId = conversion.actorSyncId;
    InventoryPolicyRevision written = writeRevision(scoped, services, std::move(revision));
    // Runs after the revision is stored, because the rebuild reads the method for each date from
    // that table and would otherwise apply the old one.
    repostInventoryGlFrom(scoped, effectiveFrom);
    return written;
  });
}

// Products are collected from layers, allocations and rows already posted; the last group catches
// journals whose stock rows are gone. The parameter ?1 is bound once and used three times. Text
// comparison also takes in times on the first day, as 2024-02-01T09:00 sorts after 2024-02-01.
void repostInventoryGlFrom(TransactionContext& tx, const std::string& date) {
  std::set<int64_t> products;
  for (const Json& row : tx.getAllAsync(
           "SELECT product_id FROM inventory_receipt_layers WHERE effective_at >= ?1 UNION "
           "SELECT product_id FROM inventory_issue_allocations WHERE effective_at >= ?1 UNION "
           "SELECT product_id FROM inventory_gl_sources WHERE effective_at >= ?1",
           {date}))
    products.insert(integerMember(row, "product_id"));
  // The rebuild covers each product's whole history, not just the dates from the boundary. Earlier
  // journals whose lines come out the same are left untouched.
  rebuildInventoryGl(tx, products);
}

}  // namespace kestrova::app
