#include "app/console/tables/tables.h"

namespace kestrova::app {

OperationRegistry standardOperations() {
  OperationRegistry registry;
  registry.add(chartOfAccountsTable());
  registry.add(exchangeRatesTable());
  registry.add(journalEntriesTable());
  registry.add(moneyAccountsTable());
  registry.add(workspaceTable());
  return registry;
}

}  // namespace kestrova::app
