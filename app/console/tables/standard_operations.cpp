#include "app/console/tables/tables.h"

namespace kestrova::app {

OperationRegistry standardOperations() {
  OperationRegistry registry;
  registry.add(chartOfAccountsTable());
  registry.add(exchangeRatesTable());
  registry.add(journalEntriesTable());
  registry.add(moneyAccountsTable());
  registry.add(workspaceTable());
  registry.add(customersTable());
  registry.add(vendorsTable());
  registry.add(categoriesTable());
  registry.add(unitsTable());
  registry.add(destinationsTable());
  registry.add(locationsTable());
  registry.add(priceListsTable());
  registry.add(productsTable());
  registry.add(productAttributesTable());
  registry.add(productTemplatesTable());
  registry.add(stockAlertsTable());
  registry.add(invoicesTable());
  registry.add(billsTable());
  registry.add(creditNotesTable());
  registry.add(debitNotesTable());
  registry.add(deliveryNotesTable());
  registry.add(paymentsTable());
  registry.add(treasuryItemsTable());
  registry.add(paymentMatchingTable());
  registry.add(currencyConversionsTable());
  registry.add(reportsTable());
  registry.add(inventoryTransfersTable());
  registry.add(inventoryMethodTable());
  registry.add(inventoryLandedCostsTable());
  registry.add(inventoryValueAdjustmentsTable());
  registry.add(inventoryCountsTable());
  registry.add(stockReconciliationsTable());
  registry.add(inventoryClosesTable());
  registry.add(bookLocksTable());
  registry.add(fiscalTransfersTable());
  registry.add(openingTrialBalancesTable());
  registry.add(openingBalancesTable());
  registry.add(purchaseReceiptsTable());
  registry.add(recipeTable());
  registry.add(productionEntriesTable());
  registry.add(printersTable());
  registry.add(printsTable());
  registry.add(posRegistersTable());
  registry.add(posSessionsTable());
  registry.add(posCartsTable());
  registry.add(posCheckoutTable());
  registry.add(posReturnsTable());
  registry.add(posExchangesTable());
  addStandardErrorTexts(registry);
  return registry;
}

}  // namespace kestrova::app
