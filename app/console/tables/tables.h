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
ModuleTable inventoryCountsTable();
ModuleTable stockReconciliationsTable();
ModuleTable inventoryClosesTable();
ModuleTable bookLocksTable();
ModuleTable fiscalTransfersTable();
ModuleTable openingTrialBalancesTable();
ModuleTable openingBalancesTable();
ModuleTable printersTable();
ModuleTable printsTable();
ModuleTable posRegistersTable();
ModuleTable posSessionsTable();
ModuleTable posCartsTable();
ModuleTable posCheckoutTable();
ModuleTable posReturnsTable();
ModuleTable posExchangesTable();
// The stock operations of the products table (inventory module).
std::vector<OperationDefinition> productStockOperations();

// Every table above in one registry, with every module's error texts.
// Every module's texts for its refusals, for answers in the device's language.
void addStandardErrorTexts(OperationRegistry& registry);

OperationRegistry standardOperations();

}  // namespace kestrova::app
