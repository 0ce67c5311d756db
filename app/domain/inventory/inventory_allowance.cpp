/*
 * Keeps two credit-balance contra accounts, found by system role, and turns posted value
 * adjustments that carry net-realisable-value evidence into stock facts. Those facts get the same
 * kind of sort key as other stock facts, so readValueCharges can merge them with landed charges
 * for one pass in stock order. Looking up an account does not create it: a caller that needs the
 * account runs ensureInventoryAllowanceAccounts first or handles the empty result.
 */
#include "app/domain/inventory/inventory_allowance.h"

#include <algorithm>

#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/inventory/landed_costs.h"
#include "app/domain/inventory/stock_order.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

using inventory_rows::idList;

// The role is what later lookups search by, the code is the second way to recognise an existing
// account, and parentNode with category picks the group a new account is placed under.
struct AllowanceAccount {
  const char* role;
  const char* code;
  const char* syncId;
  const char* category;
  const char* parentNode;
  const char* english;
  const char* arabic;
};

// The sync ids are fixed text, not generated, so each workspace that creates these accounts gives
// them the same identity.
const AllowanceAccount kAccounts[] = {
    {kAllowanceRole, "dovik:inventory_allowance", "inventory-account:inventory_allowance", "asset",
     "current_assets", "Inventory valuation allowance", "مخصص تقييم المخزون"},
    {kWriteDownReversalRole, "dovik:inventory_write_down_reversal",
     "inventory-account:inventory_write_down_reversal", "expense", "inventory_losses",
     "Inventory write-down reversal", "عكس تخفيض قيمة المخزون"},
};

}  // namespace

void ensureInventoryAllowanceAccounts(TransactionContext& tx) {
  for (const AllowanceAccount& account : kAccounts) {
    // An account holding the role is accepted whatever its code, which makes repeated calls
    // harmless.
    if (allowanceAccountCode(tx, account.role))
      continue;
    // An account with the code but without the role is adopted: it gains the role, while its
    // names, category and parent stay as they are.
    if (tx.getFirstAsync("SELECT 1 AS found FROM accounts WHERE code = ?", {account.code})) {
      tx.runAsync("UPDATE accounts SET system_role = ? WHERE code = ?",
                  {account.role, account.code});
      continue;
    }
    // The lowest id decides when several groups match, so the choice is repeatable; with no match
    // the parent is stored as null.
    const auto parent = tx.getFirstAsync(
        "SELECT id FROM accounts WHERE template_node_key = ? AND is_group = 1 AND category = ? "
        "ORDER BY id LIMIT 1",
        {account.parentNode, account.category});
    tx.runAsync(
        "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, is_contra, "
        "normal_balance, system_role) VALUES (?, ?, ?, ?, ?, 1, 'credit', ?)",
        {account.syncId, account.code, account.category,
         Json({{"en", account.english}, {"ar", account.arabic}}).dump(),
         parent ? parent->at("id") : Json(), account.role});
  }
}

// An empty result means that no account holds the role. Unlike inventoryRoleAccount there is no
// fallback to a chart code.
std::optional<std::string> allowanceAccountCode(TransactionContext& tx, const std::string& role) {
  const auto row = tx.getFirstAsync("SELECT code FROM accounts WHERE system_role = ?", {role});
  return row ? std::optional<std::string>(textMember(*row, "code")) : std::nullopt;
}

// The inner join on the evidence keeps ordinary value adjustments out. Products and locations are
// matched by sync id and returned as local row ids, so an adjustment whose product or location has
// no local row gives no fact.
std::vector<StockFact> readAllowanceAssessments(TransactionContext& tx,
                                                const std::set<int64_t>& productIds) {
  std::vector<StockFact> facts;
  // An empty set means no products here, not every product.
  if (productIds.empty())
    return facts;
  for (const Json& row : tx.getAllAsync(
           "SELECT adjustment.id, product.id AS product_id, location.id AS location_id, "
           "adjustment.effective_on, adjustment.amount_minor, adjustment.currency, "
           "evidence.recovers_sync_id IS NOT NULL AS recovery FROM inventory_value_adjustments "
           "AS adjustment JOIN inventory_nrv_evidence AS evidence ON evidence.adjustment_id = "
           "adjustment.id JOIN products AS product ON product.sync_id = "
           "adjustment.product_sync_id JOIN locations AS location ON location.sync_id = "
           "adjustment.location_sync_id WHERE adjustment.state = 'posted' AND product.id IN (" +
           idList(productIds) + ")")) {
    StockFact fact;
    fact.productId = integerMember(row, "product_id");
    fact.locationId = integerMember(row, "location_id");
    fact.eventKind = "nrv_assessment";
    fact.sourceKind = "inventory_value_adjustment";
    fact.sourceId = integerMember(row, "id");
    fact.baseCurrency = textMember(row, "currency");
    fact.effectiveAt = textMember(row, "effective_on");
    const int64_t amount = integerMember(row, "amount_minor");
    // Amounts are taken as stored and the sign comes from the evidence: 500 without
    // recovers_sync_id raises the allowance by 500, and 500 with it gives -500.
    fact.allowanceChange = integerMember(row, "recovery") != 0 ? -amount : amount;
    StockOrderFacts order;
    order.eventKind = fact.eventKind;
    order.businessDate = fact.effectiveAt;
    order.orderKey = rowOrderKey(fact.sourceId);
    fact.sortKey = stockSortKey(order);
    facts.push_back(std::move(fact));
  }
  // The query has no ORDER BY, so the order promised to callers rests on this sort.
  std::sort(facts.begin(), facts.end(),
            [](const StockFact& a, const StockFact& b) { return a.sortKey < b.sortKey; });
  return facts;
}

std::vector<StockFact> readValueCharges(TransactionContext& tx,
                                        const std::set<int64_t>& productIds) {
  return mergeInStockOrder(readLandedCharges(tx, productIds),
                           readAllowanceAssessments(tx, productIds));
}

// The state of the adjustment is not tested, unlike in readAllowanceAssessments, so one that is
// not posted counts too. The date itself is included.
bool hasAllowanceAssessmentFrom(TransactionContext& tx, int64_t productId,
                                const std::string& date) {
  return tx
      .getFirstAsync(
          "SELECT 1 AS found FROM inventory_value_adjustments AS adjustment JOIN "
          "inventory_nrv_evidence AS evidence ON evidence.adjustment_id = adjustment.id JOIN "
          "products AS product ON product.sync_id = adjustment.product_sync_id WHERE "
          "product.id = ? AND adjustment.effective_on >= ? LIMIT 1",
          {productId, date})
      .has_value();
}

}  // namespace kestrova::app
