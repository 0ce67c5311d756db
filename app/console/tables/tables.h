// The console tables of the modules that exist so far, and the registry holding all of them.
#pragma once

#include "app/console/operation_registry.h"

namespace kestrova::app {

ModuleTable chartOfAccountsTable();
ModuleTable exchangeRatesTable();
ModuleTable journalEntriesTable();
ModuleTable moneyAccountsTable();
ModuleTable workspaceTable();
ModuleTable customersTable();
ModuleTable vendorsTable();
ModuleTable categoriesTable();
ModuleTable unitsTable();
ModuleTable destinationsTable();
ModuleTable locationsTable();
ModuleTable priceListsTable();
ModuleTable productsTable();
ModuleTable productAttributesTable();
ModuleTable productTemplatesTable();
ModuleTable stockAlertsTable();
ModuleTable invoicesTable();
ModuleTable billsTable();
ModuleTable creditNotesTable();
ModuleTable debitNotesTable();
ModuleTable deliveryNotesTable();
ModuleTable paymentsTable();
ModuleTable treasuryItemsTable();
ModuleTable paymentMatchingTable();
ModuleTable currencyConversionsTable();
ModuleTable reportsTable();
ModuleTable inventoryTransfersTable();
ModuleTable purchaseReceiptsTable();
ModuleTable recipeTable();
ModuleTable productionEntriesTable();
ModuleTable inventoryMethodTable();
ModuleTable inventoryLandedCostsTable();
ModuleTable inventoryValueAdjustmentsTable();
ModuleTable printersTable();
ModuleTable printsTable();
// The stock operations of the products table (inventory module).
std::vector<OperationDefinition> productStockOperations();

// Every table above in one registry.
OperationRegistry standardOperations();

}  // namespace kestrova::app
