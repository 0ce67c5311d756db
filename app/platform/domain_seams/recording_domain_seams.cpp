/*
 * Collects audit records and sync operations in memory through after-commit effects, so the lists
 * grow only after the outermost commit. Readers get a copy taken under the mutex that guards the
 * appends.
 */
#include "app/platform/domain_seams/recording_domain_seams.h"

namespace kestrova::app {

void RecordingMutationAudit::record(TransactionContext& sql, const MutationAuditRecord& record) {
  // The record is captured by value because the effect runs after this call returns, when the
  // caller's object may be gone.
  sql.afterCommit([this, record] {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  });
}

std::vector<MutationAuditRecord> RecordingMutationAudit::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void RecordingSyncQueue::enqueueUpsert(TransactionContext& sql, std::string_view entityType,
                                       std::string_view syncId) {
  // The views are copied into strings because the queued effect outlives the call.
  enqueue(sql, {"upsert", std::string(entityType), std::string(syncId)});
}

void RecordingSyncQueue::enqueueDelete(TransactionContext& sql, std::string_view entityType,
                                       std::string_view syncId) {
  enqueue(sql, {"delete", std::string(entityType), std::string(syncId)});
}

void RecordingSyncQueue::enqueue(TransactionContext& sql, QueuedSyncOperation operation) {
  sql.afterCommit([this, operation = std::move(operation)] {
    std::lock_guard lock(mutex_);
    operations_.push_back(operation);
  });
}

std::vector<QueuedSyncOperation> RecordingSyncQueue::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

}  // namespace kestrova::app
