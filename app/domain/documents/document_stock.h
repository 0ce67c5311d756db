// What a document asks of the inventory module: to write, re-derive and remove the stock movements
// of one document. The documents module owns the document and decides WHEN; the inventory module
// owns the movements, cost layers and their journals and decides HOW. Until the inventory module
// lands, tests use a recording fake (tests/app/domain/documents/support).
//
// Every call runs inside the caller's transaction (the same savepoint as the document write); a
// throw refuses the whole document write, which rolls back with the document, its lines, its
// journal and its settlement. Implementations are used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// One stock line of a document: only lines that name a product and are not service, inward
// freight or price-allowance lines are passed.
struct DocumentStockLine {
  int64_t itemId = 0;  // the row id in the document's items table
  int64_t productId = 0;
  std::optional<int64_t> sellingUnitId;
  std::string quantity;                        // decimal text in the selling unit, > 0
  int64_t unitPriceMinor = 0;                  // document currency, storage units
  int64_t lineTotalMinor = 0;                  // document currency, storage units
  std::optional<std::string> economicPurpose;  // merchandise or absent
  // Credit-note items: the original invoice item returned; debit-note items: the original bill
  // line's position (counted from 0 in id order).
  std::optional<int64_t> sourceInvoiceItemId;
  std::optional<int64_t> sourceBillLineOrdinal;
};

struct DocumentStockRequest {
  std::string sourceKind;  // invoice (sale issue), bill (purchase receipt), credit_note
                           // (sale_return), debit_note (purchase return), delivery_note (issue)
  int64_t documentId = 0;
  std::string documentSyncId;
  std::optional<int64_t> partyId;
  std::optional<int64_t> locationId;  // resolved to the main location when the document had none
  std::string currency;
  std::string baseCurrency;
  double exchangeRate = 1;
  int64_t discountMinor = 0;  // header discount, document currency (for valuation shares)
  std::string issuedAt;       // the document's date-time
  std::string businessDate;   // its first ten characters
  // Invoices: true lets the sale go short, false refuses a short sale, none follows the business
  // setting. Other kinds never go short.
  std::optional<bool> allowSaleShortage;
  std::vector<DocumentStockLine> lines;
};

class DocumentStock {
 public:
  virtual ~DocumentStock() = default;
  // Replaces the document's stock movements with those of request (called on every submission,
  // including the re-submission of an amended document). Throws to refuse (stock shortage,
  // closed inventory period, ...); the message reaches the user as it stands.
  virtual void postMovements(TransactionContext& tx, const DocumentStockRequest& request) = 0;
  // Removes the document's stock movements (cancel and archive). Idempotent.
  virtual void removeMovements(TransactionContext& tx, std::string_view sourceKind,
                               int64_t documentId) = 0;
  // True when the document has active stock movements (a credit invoice with movements is not
  // cancelled: stock is reversed through returns).
  virtual bool hasMovements(TransactionContext& tx, std::string_view sourceKind,
                            int64_t documentId) = 0;
};

}  // namespace kestrova::app
