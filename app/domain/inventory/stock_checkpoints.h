// Checkpoints of a product's replay (inventory_replay_checkpoints), so that a backdated or edited
// fact is replayed from the last checkpoint before it rather than from the product's first fact.
//
// A checkpoint stands just before the first fact whose stock order key is its key: it holds the
// product's open layers (their stored ids and what remained of each) and its open unresolved
// issues. Together with the stored rows made by facts before the key (every derived row carries
// the key of the fact that made it), that is exactly the state a full replay has at that point.
// Database triggers drop the checkpoints that a change of movements or landed charges makes
// stale, so every stored checkpoint is valid.
//
// Products linked by production are replayed together, as one group (stock_valuation.h), and so
// are their checkpoints: each member keeps a copy of the group's checkpoint (naming the group),
// and a resume needs the same key in every member's copies, with the same group. A change of one
// member drops its copies after the change; the others' alone no longer serve.
//
// A checkpoint is taken every replayCheckpointInterval() facts, never just before a paired
// transfer in or production output (which must follow their issue) nor while a production entry
// has issued components without its output. Functions run in the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/inventory/stock_replay.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// The columns of inventory_receipt_layers that storedLayer reads ("SELECT " + these + " FROM
// inventory_receipt_layers ..."), and a row of them as the replay sees the layer now.
extern const char* const kStoredLayerColumns;
ReplayLayer storedLayer(const Json& row);

// Facts between checkpoints (256 unless a test sets a smaller one). Not thread-safe to change
// while a replay runs.
size_t replayCheckpointInterval();
void setReplayCheckpointInterval(size_t facts);

// The checkpoints taken while one product's facts are replayed, written once the replay's layers
// have their stored ids.
class CheckpointRecorder {
 public:
  // Starts counting after facts already applied since the last stored checkpoint; the first fact
  // to come follows them all (an appended fact), so a checkpoint may stand right before it.
  void startAfter(size_t facts) {
    sinceLast_ = facts;
    firstFollowsStored_ = true;
  }
  // Before applying facts[index]: takes a checkpoint when one falls due there.
  void beforeFact(const ReplayState& state, const std::vector<StockFact>& facts, size_t index);
  // Stores the checkpoints taken, with layer indexes turned into the stored ids, for every product
  // of the replayed group.
  void write(TransactionContext& tx, const std::set<int64_t>& group,
             const std::vector<int64_t>& layerIds);

 private:
  struct Pending {
    std::string key;
    std::vector<size_t> layers;  // open layer indexes, oldest first
    std::vector<double> remainingQty;
    std::vector<std::optional<int64_t>> remainingCost;
    std::vector<int64_t> remainingLanded;
    std::vector<bool> carriesLanded;
    std::vector<int64_t> remainingAllowance;
    std::vector<ReplayShortage> shortages;  // the open ones
  };
  std::vector<Pending> pending_;
  size_t sinceLast_ = 0;
  bool firstFollowsStored_ = false;
};

struct StoredCheckpoint {
  std::string key;
  std::string stateJson;
};

// How many live movements of the group's products lie after their latest checkpoint (all of them
// when there is none), the given new ones left out.
size_t factsSinceCheckpoint(TransactionContext& tx, const std::set<int64_t>& group,
                            const std::string& newEventIds);

// The latest checkpoint of the group (every product of it holding one with that key, taken for
// that same group) whose key is at most atMost (any when absent).
std::optional<StoredCheckpoint> latestCheckpoint(TransactionContext& tx,
                                                 const std::set<int64_t>& group,
                                                 const std::optional<std::string>& atMost);

// The replay state at the checkpoint: its layers read back with their remaining values as they
// were, its open unresolved issues as new rows; everything marked changed.
ReplayState restoreCheckpoint(TransactionContext& tx, const StoredCheckpoint& checkpoint);

// Drops the product's checkpoints after the key (every one when absent).
void dropCheckpoints(TransactionContext& tx, int64_t productId,
                     const std::optional<std::string>& afterKey);

}  // namespace kestrova::app
