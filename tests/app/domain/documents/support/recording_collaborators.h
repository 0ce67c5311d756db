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
  void postMovements(TransactionContext&, const DocumentStockRequest& request) override {
    posted.push_back(request);
    withMovements.insert({request.sourceKind, request.documentId});
  }
  void removeMovements(TransactionContext&, std::string_view kind, int64_t id) override {
    removed.push_back(std::string(kind) + ":" + std::to_string(id));
    withMovements.erase({std::string(kind), id});
  }
  bool hasMovements(TransactionContext&, std::string_view kind, int64_t id) override {
    return withMovements.count({std::string(kind), id}) > 0;
  }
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
