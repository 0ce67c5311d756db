// A workspace for stock scenarios: the default chart, the perpetual method (unless a test asks
// for periodic), a customer-vendor, a product, and documents submitted through the real documents
// rules with the real inventory behind them. After every scenario the ledger audit runs and the
// stored valuation must equal a full replay of the movements.
#pragma once

#include <string>
#include <vector>

#include "app/domain/documents/documents.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/inventory/stock_valuation.h"
#include "tests/app/domain/documents/support/recording_collaborators.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app::testing {

class InventoryTest : public LedgerTest {
 protected:
  InventoryTest();
  void TearDown() override;

  // Switches the workspace to the perpetual method from 2000-01-01.
  void usePerpetualMethod();
  int64_t newProduct(const std::string& name);
  int64_t newLocation(const std::string& name);
  void setShortSales(bool allowed);

  // Submits a document of one line of the product; returns the document.
  Json bill(double quantity, const std::string& unitPrice, const std::string& date,
            int64_t product = 0, int64_t location = 0);
  Json invoice(double quantity, const std::string& date, int64_t product = 0, int64_t location = 0);
  Json creditNote(const Json& sourceInvoice, double quantity, const std::string& date);
  Json submit(DocumentKind kind, const Json& input);
  // Posts a production entry of the recipe on the business date (the clock is set to its noon).
  Json produce(int64_t recipeId, double quantity, const std::string& date);

  // Storage units of what a source's allocations cost, and what the product holds.
  int64_t issuedCost(const std::string& sourceKind, int64_t sourceId);
  double remainingQuantity(int64_t product = 0);
  int64_t remainingCost(int64_t product = 0);
  double unresolvedQuantity(int64_t product = 0);
  // Every layer, allocation and unresolved issue of the product as text, in a stable order.
  std::vector<std::string> derivedRows(int64_t product);
  static std::vector<std::string> derivedRows(SqlExecutor& sql, int64_t product);
  // Lines of the inventory journals of a source, "<direction> <account code> <units>".
  std::vector<std::string> inventoryJournal(const std::string& sourceKind, int64_t sourceId);

  // The stored valuation of every product equals a full replay.
  void expectStoredEqualsReplay();

  int64_t partyId_ = 0;
  int64_t productId_ = 0;
  int64_t mainLocation_ = 0;
  InventoryDocumentStock stock_{fixture_.services};
  RecordingSettlement settlement_;
  DocumentCollaborators collaborators_;
};

}  // namespace kestrova::app::testing
