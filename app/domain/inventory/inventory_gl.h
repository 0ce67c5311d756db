// The inventory journals: for each product, source and component (receipt or issue) the valued
// amount in base units posted through the posting engine (source kind inventory_gl, one
// inventory_gl_sources row per journal). Receipts are the known cost of the source's layers and
// issues the known cost of its allocations; transfers and production move value between stock
// and post nothing, purchase receipts post their own cut-off journal. Under the periodic method
// on the movement's date only opening stock posts.
//
// Counter accounts: bills and debit notes purchase_holding; invoices, delivery notes and credit
// notes, and exchanges at the till, cost of sales; opening stock opening_balance_equity; anything
// else other_income for receipts and inventory loss for issues. A landed charge (landed_costs.h)
// posts Dr inventory its on-hand share, Dr cost of sales the rest, Cr landed cost clearing the
// whole. An issue that released valuation allowance (inventory_allowance.h) adds Dr allowance, Cr
// its counter account for the release; without the allowance account that fails
// allowance_provenance. A journal is rewritten only when its lines changed or it is missing; a
// source that no longer posts loses its journal and its row.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "app/domain/ledger/posting_request.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// Every source of the products.
void rebuildInventoryGl(TransactionContext& tx, const std::set<int64_t>& productIds);
// Only these (product, source kind, source id) sources.
void rebuildInventoryGlForSources(
    TransactionContext& tx, const std::set<std::tuple<int64_t, std::string, int64_t>>& sources);

// "periodic" or "perpetual": the inventory method revision in force on the date (perpetual when
// no revision exists).
std::string inventoryMethodOn(TransactionContext& tx, const std::string& date);

// The code of the account holding a system role (inventory, cost_of_sales, inventory_loss,
// inventory_write_down), falling back to the general trading chart's account (shrinkage for
// losses and write-downs).
std::string inventoryRoleAccount(TransactionContext& tx, const std::string& role);

// A line of the inventory journals: units in the base currency at rate 1.
PostingLine inventoryPostingLine(const std::string& accountCode, bool debit,
                                 const std::string& currency, int64_t units);

}  // namespace kestrova::app
