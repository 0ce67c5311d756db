// Audit and synchronisation seams of the domain that keep what they receive in memory, until the
// audit trail and the synchronisation queue are stored: nothing a mutation reports is dropped
// unseen. An entry is kept once the mutation's transaction commits (a rolled-back mutation leaves
// nothing, as a stored trail would). Thread-safe; the objects must outlive the transactions that
// use them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/platform/domain_seams/domain_seams.h"

namespace kestrova::app {

class RecordingMutationAudit final : public MutationAudit {
 public:
  void record(TransactionContext& sql, const MutationAuditRecord& record) override;
  // The records of committed mutations, in commit order.
  std::vector<MutationAuditRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<MutationAuditRecord> records_;
};

struct QueuedSyncOperation {
  std::string operation;  // "upsert" or "delete"
  std::string entityType;
  std::string syncId;
  bool operator==(const QueuedSyncOperation&) const = default;
};

class RecordingSyncQueue final : public SyncQueue {
 public:
  void enqueueUpsert(TransactionContext& sql, std::string_view entityType,
                     std::string_view syncId) override;
  void enqueueDelete(TransactionContext& sql, std::string_view entityType,
                     std::string_view syncId) override;
  // The operations of committed transactions, in order.
  std::vector<QueuedSyncOperation> operations() const;

 private:
  void enqueue(TransactionContext& sql, QueuedSyncOperation operation);
  mutable std::mutex mutex_;
  std::vector<QueuedSyncOperation> operations_;
};

}  // namespace kestrova::app
