// The inventory module behind the documents' DocumentStock interface: a submitted document's
// stock lines become one movement per stock-tracked product (sales and purchase returns out,
// purchases and sale returns in, at the document's location), its earlier movements are
// withdrawn, and the touched products are re-valued in the same transaction. A bill made from a
// purchase receipt moves no stock of its own: the receipt did.
//
// An invoice may go short only when short sales are allowed (the invoice's flag or the business
// setting; the invoice is then flagged); otherwise any quantity left without valued stock fails
// with InsufficientValuedStockError and the whole document write rolls back.
//
// Lines of products sold through an at-sale recipe are replaced by their components
// (recipes.h). One instance per operation; not thread-safe.
#pragma once

#include "app/domain/documents/document_stock.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

class InventoryDocumentStock final : public DocumentStock {
 public:
  explicit InventoryDocumentStock(const DomainServices& services) : services_(services) {}

  void postMovements(TransactionContext& tx, const DocumentStockRequest& request) override;
  void removeMovements(TransactionContext& tx, std::string_view sourceKind,
                       int64_t documentId) override;
  bool hasMovements(TransactionContext& tx, std::string_view sourceKind,
                    int64_t documentId) override;

 private:
  const DomainServices& services_;
};

}  // namespace kestrova::app
