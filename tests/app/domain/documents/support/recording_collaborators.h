// Recording stand-ins for the inventory and payments modules behind the documents' two narrow
// interfaces: they keep every call so tests can check what a document asked for, and the
// settlement can be told to leave a document unpaid.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/documents/documents.h"

namespace kestrova::app::testing {

class RecordingStock final : public DocumentStock {
 public:
  void postMovements(TransactionContext& tx, const DocumentStockRequest& request) override {
    posted.push_back(request);
    withMovements.insert({request.sourceKind, request.documentId});
    if (!writesIssues)
      return;
    for (const DocumentStockLine& line : request.lines)
      tx.runAsync(
          "INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, "
          "source_kind, source_id, effective_on) VALUES (?, ?, ?, ?, 'sale', ?, ?, ?)",
          {"mv-" + request.sourceKind + "-" + std::to_string(line.itemId), line.productId,
           request.locationId ? Json(*request.locationId) : Json(), -std::stod(line.quantity),
           request.sourceKind, request.documentId, request.businessDate});
  }
  void removeMovements(TransactionContext& tx, std::string_view kind, int64_t id) override {
    removed.push_back(std::string(kind) + ":" + std::to_string(id));
    withMovements.erase({std::string(kind), id});
    if (writesIssues)
      tx.runAsync(
          "UPDATE inventory_events SET archived_at = '2026-01-01T00:00:00.000Z' "
          "WHERE source_kind = ? AND source_id = ?",
          {std::string(kind), id});
  }
  bool hasMovements(TransactionContext&, std::string_view kind, int64_t id) override {
    return withMovements.count({std::string(kind), id}) > 0;
  }
  // Writes each line as an issue, as the inventory module would for a sale or delivery.
  bool writesIssues = false;
  std::vector<DocumentStockRequest> posted;
  std::vector<std::string> removed;
  std::set<std::pair<std::string, int64_t>> withMovements;
};

class RecordingSettlement final : public DocumentSettlement {
 public:
  void settle(TransactionContext&, const CashSettlementRequest& request) override {
    settled.push_back(request);
  }
  bool isSettled(TransactionContext&, std::string_view, int64_t) override { return pays; }
  void release(TransactionContext&, std::string_view kind, int64_t id) override {
    released.push_back(std::string(kind) + ":" + std::to_string(id));
  }
  bool pays = true;
  std::vector<CashSettlementRequest> settled;
  std::vector<std::string> released;
};

}  // namespace kestrova::app::testing
