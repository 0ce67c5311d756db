#include "app/domain/inventory/inventory_gl.h"

#include <map>
#include <optional>
#include <vector>

#include "app/domain/documents/document_accounts.h"
#include "app/domain/documents/document_totals.h"
#include "app/domain/inventory/inventory_allowance.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_rows.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

using inventory_rows::idList;

using SourceKey = std::tuple<int64_t, std::string, int64_t, std::string>;  // + component

// The current worth of one source and component. A zero amount or an empty currency leads to no
// journal.
struct Valued {
  std::string baseCurrency;
  std::string effectiveAt;
  int64_t amount = 0;
  int64_t onHand = 0;   // landed charges: the part that stays in stock
  int64_t release = 0;  // issues: the valuation allowance they released
};

struct PurchaseShares {
  int64_t gross = 0;
  int64_t discount = 0;
};

// What an earlier run left behind. The row and its journal are tracked apart, because a row can
// outlive its journal and the journal must then be written again even if the lines are unchanged.
struct Stored {
  int64_t id = 0;
  std::string postingJson;
  bool hasEntry = false;
};

// Applied to layers and allocations but not to the read of inventory_gl_sources, so a row stored
// for one of these kinds finds no valued counterpart and is removed.
constexpr const char* kExcludedSources =
    "source_kind NOT IN ('inventory_transfer', 'production_entry', 'purchase_receipt')";

class GlWriter {
 public:
  explicit GlWriter(TransactionContext& tx) : tx_(tx) {}

  // filter selects the layers and allocations, sourceFilter the journal rows (whose source id is
  // 0 where the movements have none).
  void collect(const std::string& filter, const SqlParams& params, const std::string& sourceFilter,
               const SqlParams& sourceParams) {
    // Layers have no release to add up, so the literal 0 stands in the place of the column name.
    collectFrom("inventory_receipt_layers", "receipt", "0", filter, params);
    collectFrom("inventory_issue_allocations", "issue", "allowance_release_minor", filter, params);
    collectLanded(filter, params);
    // The journal's sync id is rebuilt from the row id: row 42 is looked for as
    // je-inventory_gl-42-inventory, made of the source kind, id and event that post hands to the
    // posting engine. If the two stopped matching, has_entry would be false and unchanged journals
    // would be rewritten on each run.
    for (const Json& row : tx_.getAllAsync(
             "SELECT id, product_id, source_kind, source_id, component, "
             "coalesce(posting_json, '') AS posting_json, EXISTS (SELECT 1 FROM journal_entries "
             "WHERE sync_id = 'je-inventory_gl-' || inventory_gl_sources.id || '-inventory') AS "
             "has_entry FROM inventory_gl_sources WHERE " +
                 sourceFilter,
             sourceParams))
      stored_[{integerMember(row, "product_id"), textMember(row, "source_kind"),
               integerMember(row, "source_id"), textMember(row, "component")}] =
          Stored{integerMember(row, "id"), textMember(row, "posting_json"),
                 integerMember(row, "has_entry") != 0};
  }

  void write() {
    for (const auto& [key, valued] : valued_)
      post(key, valued);
    // Sources present on both sides were settled by post, which also removes those that no longer
    // have lines; what is left here has no valued counterpart.
    for (const auto& [key, stored] : stored_) {
      if (valued_.count(key) == 0)
        remove(stored);
    }
  }

 private:
  // release: the column of the allowance released ("0" for receipts).
  void collectFrom(const std::string& table, const std::string& component,
                   const std::string& release, const std::string& filter, const SqlParams& params) {
    // Rows of one source are added into one amount: allocations of 300, 200 and 150 for the same
    // product and invoice give a single issue of 650, dated by the earliest of them and cut to the
    // ten characters of the day. Rows of unknown cost are left out, so a partly costed source is
    // worth its known part. A missing source id becomes 0, the form inventory_gl_sources uses, so
    // that both maps agree on the key.
    for (const Json& row : tx_.getAllAsync(
             "SELECT product_id, source_kind, coalesce(source_id, 0) AS source_id, "
             "coalesce(max(base_currency), '') AS base_currency, min(effective_at) AS "
             "effective_at, coalesce(sum(base_total_cost_minor), 0) AS amount, coalesce(sum(" +
                 release + "), 0) AS release FROM " + table +
                 " WHERE base_cost_status = 'known' AND " + kExcludedSources + " AND " + filter +
                 " GROUP BY product_id, source_kind, source_id",
             params))
      valued_[{integerMember(row, "product_id"), textMember(row, "source_kind"),
               integerMember(row, "source_id"), component}] =
          Valued{textMember(row, "base_currency"), textMember(row, "effective_at").substr(0, 10),
                 integerMember(row, "amount"), 0, integerMember(row, "release")};
  }

  // Landed charges, filtered as layers are (by product, source kind and source id).
  void collectLanded(const std::string& filter, const SqlParams& params) {
    // The inner select renames the charge's columns to product_id, source_kind and source_id,
    // which lets the layer filter work here unchanged. Charges are filed under the receipt
    // component although part of their amount may go to cost of sales.
    for (const Json& row : tx_.getAllAsync(
             "SELECT * FROM (SELECT product.id AS product_id, 'landed_cost' AS source_kind, "
             "charge.id AS source_id, charge.currency, charge.effective_on, charge.amount_minor, "
             "charge.on_hand_minor FROM inventory_landed_costs AS charge JOIN products AS product "
             "ON product.sync_id = charge.product_sync_id) WHERE " +
                 filter,
             params))
      valued_[{integerMember(row, "product_id"), "landed_cost", integerMember(row, "source_id"),
               "receipt"}] =
          Valued{textMember(row, "currency"), textMember(row, "effective_on"),
                 integerMember(row, "amount_minor"), integerMember(row, "on_hand_minor")};
  }

  // References into a std::map stay valid when other entries are added, so the result can be held
  // while further dates are looked up. The same holds for account.
  const std::string& method(const std::string& date) {
    auto found = methods_.find(date);
    if (found == methods_.end())
      found = methods_.emplace(date, inventoryMethodOn(tx_, date)).first;
    return found->second;
  }

  const std::string& account(const std::string& role) {
    auto found = accounts_.find(role);
    if (found == accounts_.end())
      found = accounts_.emplace(role, inventoryRoleAccount(tx_, role)).first;
    return found->second;
  }

  std::string counterAccount(const std::string& sourceKind, bool receipt) {
    if (sourceKind == "bill" || sourceKind == "debit_note")
      return "purchase_holding";
    if (sourceKind == "invoice" || sourceKind == "delivery_note" || sourceKind == "credit_note" ||
        sourceKind == "pos_exchange")
      return account("cost_of_sales");
    if (sourceKind == "product")
      return "opening_balance_equity";
    return receipt ? "other_income" : account("inventory_loss");
  }

  static PostingLine line(const std::string& code, bool debit, const std::string& currency,
                          int64_t amount) {
    return inventoryPostingLine(code, debit, currency, amount);
  }

  // Dr inventory the on-hand share, Dr cost of sales the rest, Cr landed cost clearing.
  std::vector<PostingLine> landedLines(const Valued& valued) {
    // A charge of 1000 with 700 on hand gives debits of 700 to inventory and 300 to cost of sales
    // against a credit of 1000. A share of zero gets no line. The lines balance as long as onHand
    // lies between 0 and amount.
    std::vector<PostingLine> lines;
    if (valued.onHand > 0)
      lines.push_back(line(account("inventory"), true, valued.baseCurrency, valued.onHand));
    if (valued.amount > valued.onHand)
      lines.push_back(
          line(account("cost_of_sales"), true, valued.baseCurrency, valued.amount - valued.onHand));
    lines.push_back(line(clearingAccount(), false, valued.baseCurrency, valued.amount));
    return lines;
  }

  // An empty string marks a code not looked up yet; allowanceAccount uses the same sign.
  const std::string& clearingAccount() {
    if (clearing_.empty())
      clearing_ = classifiedAccountCode(tx_, {false, "landed_cost_clearing"});
    return clearing_;
  }

  // What a bill or debit note put into purchase holding for each product, with the base discount
  // its journal earned on it. Under the totals-based rules: the document's base gross and base
  // discount, each spread over all its lines by line total (cumulative rounding), so that the
  // products' shares add up to the document's own purchase-holding and discount lines. A
  // classified bill's holding line carries its merchandise lines' base nets (its discount is
  // already inside them): the sum of the product's nets, no discount. None for a document whose
  // holding does not stand for its stock: a classified bill that spreads non-recoverable tax into
  // its nets (the stock is valued without it), one whose nets are missing, or one without lines;
  // and no share for a product that a classified bill also bought on lines of another purpose.
  std::optional<PurchaseShares> purchaseShares(const std::string& sourceKind, int64_t documentId,
                                               int64_t productId) {
    auto& cache = sourceKind == "bill" ? bills_ : debitNotes_;
    auto found = cache.find(documentId);
    if (found == cache.end())
      found = cache.emplace(documentId, readPurchaseShares(sourceKind, documentId)).first;
    if (!found->second)
      return std::nullopt;
    const auto product = found->second->find(productId);
    return product == found->second->end() ? PurchaseShares{} : product->second;
  }

  std::optional<std::map<int64_t, PurchaseShares>> readPurchaseShares(const std::string& sourceKind,
                                                                      int64_t documentId) {
    const bool bill = sourceKind == "bill";
    const std::string table = bill ? "bills" : "debit_notes";
    const std::string items =
        bill ? "bill_items WHERE bill_id" : "debit_note_items WHERE debit_note_id";
    const auto document = tx_.getFirstAsync(
        "SELECT accounting_basis, coalesce(tax_treatment, '') AS tax_treatment, "
        "tax_amount_minor, base_currency, total_amount_base_minor, discount_amount_minor, "
        "discount_amount_base_minor FROM " +
            table + " WHERE id = ?",
        {documentId});
    if (!document)
      return std::nullopt;
    if (!document->at("accounting_basis").is_null())
      return bill ? classifiedShares(*document, documentId) : std::nullopt;
    const int64_t discount = integerMember(*document, "discount_amount_minor") > 0
                                 ? integerMember(*document, "discount_amount_base_minor")
                                 : 0;
    const int64_t gross = integerMember(*document, "total_amount_base_minor") + discount;
    std::vector<int64_t> products, weights;
    int64_t weightSum = 0;
    for (const Json& item :
         tx_.getAllAsync("SELECT coalesce(product_id, 0) AS product_id, line_total_minor FROM " +
                             items + " = ? ORDER BY id",
                         {documentId})) {
      products.push_back(integerMember(item, "product_id"));
      weights.push_back(integerMember(item, "line_total_minor"));
      weightSum += weights.back();
    }
    if (weightSum <= 0 || gross < 0 || discount < 0)
      return std::nullopt;
    const std::string base = textMember(*document, "base_currency");
    const std::vector<int64_t> grossShares = allocateDocumentAmount(gross, weights, base);
    const std::vector<int64_t> discountShares = allocateDocumentAmount(discount, weights, base);
    std::map<int64_t, PurchaseShares> shares;
    for (std::size_t i = 0; i < products.size(); ++i) {
      shares[products[i]].gross += grossShares[i];
      shares[products[i]].discount += discountShares[i];
    }
    return shares;
  }

  std::optional<std::map<int64_t, PurchaseShares>> classifiedShares(const Json& bill,
                                                                    int64_t billId) {
    if (textMember(bill, "tax_treatment") == "nonrecoverable" &&
        integerMember(bill, "tax_amount_minor") != 0)
      return std::nullopt;
    std::map<int64_t, PurchaseShares> shares;
    std::set<int64_t> mixed;
    for (const Json& item : tx_.getAllAsync(
             "SELECT product_id, coalesce(economic_purpose, '') AS purpose, "
             "accounting_net_base_minor FROM bill_items WHERE bill_id = ? AND product_id IS NOT "
             "NULL ORDER BY id",
             {billId})) {
      const int64_t productId = integerMember(item, "product_id");
      if (textMember(item, "purpose") != "merchandise") {
        mixed.insert(productId);
        continue;
      }
      if (item.at("accounting_net_base_minor").is_null())
        return std::nullopt;
      shares[productId].gross += integerMember(item, "accounting_net_base_minor");
    }
    for (int64_t productId : mixed)
      shares.erase(productId);
    return shares;
  }

  // Whether every unit a debit note returned of the product was taken from stock of known cost:
  // only then does its value stand for the whole return.
  bool returnFullyValued(int64_t productId, int64_t debitNoteId) {
    return !tx_.getFirstAsync(
        "SELECT 1 AS found FROM inventory_issue_allocations WHERE product_id = ?1 AND "
        "source_kind = 'debit_note' AND source_id = ?2 AND base_cost_status <> 'known' UNION ALL "
        "SELECT 1 FROM inventory_unresolved_issues WHERE product_id = ?1 AND "
        "source_kind = 'debit_note' AND source_id = ?2 LIMIT 1",
        {productId, debitNoteId});
  }

  // A bill's receipt or a debit note's return whose purchase cost is fully known, signed s = +1
  // for the receipt and -1 for the return: inventory +s the valued amount, purchase holding -s
  // what the document put into it for the product (purchaseShares), discount earned +s its base
  // discount (the stock carries the cost net of it), and what is left between the document's
  // rounded base amounts and the stock's exact value to settlement rounding (bills) or cost of
  // sales (debit notes: a return at another value than the stock it took), so that purchase
  // holding clears.
  std::optional<std::vector<PostingLine>> purchaseLines(const SourceKey& key,
                                                        const Valued& valued) {
    const auto& [productId, sourceKind, sourceId, component] = key;
    const bool receipt = sourceKind == "bill" && component == "receipt";
    const bool supplierReturn = sourceKind == "debit_note" && component == "issue";
    if (!receipt && !supplierReturn)
      return std::nullopt;
    const std::optional<PurchaseShares> shares = purchaseShares(sourceKind, sourceId, productId);
    if (!shares || shares->gross <= 0)
      return std::nullopt;
    if (supplierReturn && !returnFullyValued(productId, sourceId))
      return std::nullopt;
    const std::string& currency = valued.baseCurrency;
    std::vector<PostingLine> lines = {line(account("inventory"), receipt, currency, valued.amount)};
    const int64_t rounding = shares->gross - shares->discount - valued.amount;
    const std::string roundingAccount = receipt ? "settlement_rounding" : account("cost_of_sales");
    if (rounding != 0)
      lines.push_back(line(roundingAccount, (rounding > 0) == receipt, currency,
                           rounding > 0 ? rounding : -rounding));
    if (shares->discount != 0)
      lines.push_back(line("discount_earned", receipt, currency, shares->discount));
    lines.push_back(line("purchase_holding", !receipt, currency, shares->gross));
    return lines;
  }

  std::vector<PostingLine> linesOf(const SourceKey& key, const Valued& valued) {
    const auto& [productId, sourceKind, sourceId, component] = key;
    if (valued.amount == 0 || valued.baseCurrency.empty())
      return {};
    if (sourceKind != "product" && method(valued.effectiveAt) == "periodic")
      return {};
    if (sourceKind == "landed_cost")
      return landedLines(valued);
    if (std::optional<std::vector<PostingLine>> purchase = purchaseLines(key, valued))
      return *purchase;
    const bool receipt = component == "receipt";
    const std::string counter = counterAccount(sourceKind, receipt);
    std::vector<PostingLine> lines = {
        line(account("inventory"), receipt, valued.baseCurrency, valued.amount),
        line(counter, !receipt, valued.baseCurrency, valued.amount)};
    // The allowance held against what was issued goes with it, out of the counter account.
    if (valued.release > 0) {
      lines.push_back(line(allowanceAccount(), true, valued.baseCurrency, valued.release));
      lines.push_back(line(counter, false, valued.baseCurrency, valued.release));
    }
    return lines;
  }

  const std::string& allowanceAccount() {
    // Reached when a release is above zero, so a business without assessments can rebuild its
    // journals without having the account.
    if (allowance_.empty()) {
      const std::optional<std::string> code = allowanceAccountCode(tx_, kAllowanceRole);
      if (!code)
        throw InventoryAccountingError(
            "allowance_provenance",
            "Inventory movement needs supported valuation allowance provenance");
      allowance_ = *code;
    }
    return allowance_;
  }

  // This text is what post compares to detect a change, and it is stored beside the row. Altering
  // its shape or the order of the lines makes stored rows look changed and rewrites their
  // journals.
  static std::string postingJson(const std::vector<PostingLine>& lines) {
    Json json = Json::array();
    for (const PostingLine& line : lines)
      json.push_back({line.accountCode, line.direction, line.currency, line.exactUnits->base});
    return canonicalJson(json);
  }

  void post(const SourceKey& key, const Valued& valued) {
    const std::vector<PostingLine> lines = linesOf(key, valued);
    const auto stored = stored_.find(key);
    if (lines.empty()) {
      if (stored != stored_.end())
        remove(stored->second);
      return;
    }
    const std::string json = postingJson(lines);
    // All three must hold to skip the work. Matching lines without a journal entry still fall
    // through, which restores the missing journal.
    if (stored != stored_.end() && stored->second.postingJson == json && stored->second.hasEntry)
      return;
    const auto& [productId, sourceKind, sourceId, component] = key;
    int64_t id = 0;
    // The existing row is updated in place, not replaced, because its id names the journal: a new
    // id would leave the old journal without a source.
    if (stored != stored_.end()) {
      id = stored->second.id;
      tx_.runAsync(
          "UPDATE inventory_gl_sources SET base_currency = ?, effective_at = ?, posting_json = ?, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
          {valued.baseCurrency, valued.effectiveAt, json, id});
    } else {
      // The row has to exist before posting, since its new id becomes the source id of the
      // journal.
      id = tx_.runAsync(
                  "INSERT INTO inventory_gl_sources (product_id, source_kind, source_id, "
                  "component, base_currency, effective_at, posting_json) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {productId, sourceKind, sourceId, component, valued.baseCurrency,
                   valued.effectiveAt, json})
               .lastInsertRowId;
    }
    PostingSource source;
    source.sourceKind = "inventory_gl";
    source.sourceId = id;
    source.sourceEvent = "inventory";
    source.effectiveAt = valued.effectiveAt;
    source.description = "Inventory " + sourceKind + " " + std::to_string(sourceId) +
                         " / product " + std::to_string(productId);
    replacePosting(tx_, source, lines);
  }

  // Withdraws the journal by posting an empty set of lines for the same source kind, id and event
  // that post used, then drops the row.
  void remove(const Stored& stored) {
    PostingSource source;
    source.sourceKind = "inventory_gl";
    source.sourceId = stored.id;
    source.sourceEvent = "inventory";
    // Read before the delete below, as the row is where the date of the journal is kept.
    const auto row = tx_.getFirstAsync("SELECT effective_at FROM inventory_gl_sources WHERE id = ?",
                                       {stored.id});
    source.effectiveAt = row ? textMember(*row, "effective_at") : "";
    if (stored.hasEntry)
      replacePosting(tx_, source, {});
    tx_.runAsync("DELETE FROM inventory_gl_sources WHERE id = ?", {stored.id});
  }

  TransactionContext& tx_;
  std::map<SourceKey, Valued> valued_;
  std::map<SourceKey, Stored> stored_;
  std::map<std::string, std::string> methods_;
  std::map<std::string, std::string> accounts_;
  std::map<int64_t, std::optional<std::map<int64_t, PurchaseShares>>> bills_;
  std::map<int64_t, std::optional<std::map<int64_t, PurchaseShares>>> debitNotes_;
  std::string clearing_;
  std::string allowance_;
};

}  // namespace

void rebuildInventoryGl(TransactionContext& tx, const std::set<int64_t>& productIds) {
  // Without products the id list would be empty and there is nothing to rebuild.
  if (productIds.empty())
    return;
  GlWriter writer(tx);
  // The ids are written into the text, so the one filter serves stock rows and journal rows
  // without parameters.
  const std::string filter = "product_id IN (" + idList(productIds) + ")";
  writer.collect(filter, {}, filter, {});
  writer.write();
}

void rebuildInventoryGlForSources(
    TransactionContext& tx, const std::set<std::tuple<int64_t, std::string, int64_t>>& sources) {
  GlWriter writer(tx);
  // Exact matches on the source, so that the source indexes serve the reads.
  for (const auto& [productId, sourceKind, sourceId] : sources) {
    // A source id of 0 means none. Stock rows hold NULL for that and inventory_gl_sources holds 0,
    // so (7, product, 0) is searched as IS NULL in the first filter and as = 0 in the second; in
    // SQL a comparison with = NULL matches nothing.
    writer.collect(std::string("product_id = ? AND source_kind = ? AND source_id ") +
                       (sourceId == 0 ? "IS NULL" : "= ?"),
                   sourceId == 0 ? SqlParams{productId, sourceKind}
                                 : SqlParams{productId, sourceKind, sourceId},
                   "product_id = ? AND source_kind = ? AND source_id = ?",
                   {productId, sourceKind, sourceId});
  }
  // Written once after the loop, when the maps hold every requested source.
  writer.write();
}

PostingLine inventoryPostingLine(const std::string& accountCode, bool debit,
                                 const std::string& currency, int64_t units) {
  PostingLine posting;
  posting.accountCode = accountCode;
  posting.direction = debit ? "debit" : "credit";
  posting.currency = currency;
  posting.exactUnits = ExactUnits{units, units};
  return posting;
}

// Dates are compared as text, which follows the calendar for year-month-day strings. Without a
// revision the answer is perpetual, whereas inventoryMethodAt validates the date and refuses when
// the policy is missing.
std::string inventoryMethodOn(TransactionContext& tx, const std::string& date) {
  const auto row = tx.getFirstAsync(
      "SELECT method FROM inventory_policy_revisions WHERE effective_from <= ? "
      "ORDER BY effective_from DESC LIMIT 1",
      {date});
  return row ? textMember(*row, "method") : "perpetual";
}

// The fallback code is put together from the role and not looked up, so finding a code here does
// not prove that the account exists. The role inventory, for example, becomes
// chart:general-trading:inventory.
std::string inventoryRoleAccount(TransactionContext& tx, const std::string& role) {
  const auto row =
      tx.getFirstAsync("SELECT code FROM accounts WHERE system_role = ? LIMIT 1", {role});
  if (row)
    return textMember(*row, "code");
  if (role == "cost_of_sales")
    return "chart:general-trading:merchandise_cost";
  if (role == "inventory_loss" || role == "inventory_write_down")
    return "chart:general-trading:inventory_shrinkage";
  return "chart:general-trading:" + role;
}

}  // namespace kestrova::app
