// The chart accounts classified documents post to: a posting role where the chart has one,
// otherwise a node of the installed chart template (service_income, purchased_services,
// inward_freight, sales_returns, taxes_payable, recoverable_taxes). Optional template accounts are
// created on demand under their template parent, keeping the node's number unless it is taken;
// creating one needs the chart's create permission (setupRequired otherwise). Runs in the
// caller's transaction.
#pragma once

#include <string>
#include <vector>

#include "app/domain/documents/document_kind.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct ClassifiedTarget {
  bool role = false;  // name is a posting role, else a template node key
  std::string name;
};

// The target of a classified line's net by kind and purpose, and of tax kept apart. A bill's inward
// freight goes to the inward freight expense while the periodic inventory method is in force on the
// document date (or no method is recorded for it), and to landed cost clearing under the perpetual
// method, where it waits to be allocated onto the stock it brought in.
ClassifiedTarget classifiedLineTarget(SqlExecutor& sql, DocumentKind kind,
                                      const std::string& purpose, const std::string& documentDate);
ClassifiedTarget classifiedTaxTarget(DocumentKind kind);

// The account code to post a target to; DocumentAccountingError setupRequired ("Document
// accounting needs a matching chart account") when the chart has none.
std::string classifiedAccountCode(SqlExecutor& sql, const ClassifiedTarget& target);

// Creates the missing template accounts of targets ("Document accounting needs an installed
// chart" without a chart).
void ensureClassifiedAccounts(TransactionContext& tx, const std::vector<ClassifiedTarget>& targets,
                              const DomainServices& services);

}  // namespace kestrova::app
