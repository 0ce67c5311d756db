/*
 * Manages parties, which are customers, vendors or both in a single row with two role flags. Calls
 * name the role they act for, and a party lacking that role is treated as missing by lookups,
 * updates and archiving. Create and update share one write path that works out the roles, checks
 * permissions, validates defaults, and writes the row with its mutation record and queue entry. A
 * folded search text is stored beside name and phone, and listing fills in missing ones before it
 * searches. Further checks decide whether a document may refer to an archived party.
 */
#include "app/domain/catalog/parties.h"

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/search_folding.h"
#include "app/domain/store/like_pattern.h"
#include "app/platform/access/normalized_text.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// Must contain every column that readParty reads. The search text is left out because it only
// serves the WHERE clause of getParties.
constexpr const char* kColumns =
    "id, sync_id, name, is_customer, is_vendor, phone, default_price_list_id, default_currency, "
    "archived_at, created_at, updated_at";

// Returns fixed column names, which lets callers join the result into SQL text.
const char* roleColumn(PartyRole role) {
  return role == PartyRole::Customer ? "is_customer" : "is_vendor";
}

Party readParty(const Json& row) {
  Party party;
  party.id = rows::integer(row, "id");
  party.syncId = rows::text(row, "sync_id");
  party.name = rows::text(row, "name");
  party.isCustomer = rows::flag(row, "is_customer");
  party.isVendor = rows::flag(row, "is_vendor");
  party.phone = rows::optionalText(row, "phone");
  party.defaultPriceListId = rows::optionalInteger(row, "default_price_list_id");
  party.defaultCurrency = rows::optionalText(row, "default_currency");
  party.archivedAt = rows::optionalText(row, "archived_at");
  party.createdAt = rows::text(row, "created_at");
  party.updatedAt = rows::text(row, "updated_at");
  return party;
}

// Ignores both role and archived state; callers have to test these for themselves.
std::optional<Party> partyById(TransactionContext& tx, int64_t id) {
  const auto row =
      tx.getFirstAsync(std::string("SELECT ") + kColumns + " FROM parties WHERE id = ?", {id});
  if (!row)
    return std::nullopt;
  return readParty(*row);
}

// Maps absent and whitespace-only text to the same empty result, so a blank phone is stored as
// NULL and not as an empty string.
std::optional<std::string> blankAsNull(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  std::string trimmed = trimmedText(*text);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

// Used by writeParty and refreshPartySearchText alike, so both produce the same text for the same
// row. The space keeps the end of the name and the start of the phone from matching as one run of
// characters.
std::string partySearchText(const std::string& name, const std::optional<std::string>& phone) {
  return foldSearchText(name + " " + phone.value_or(""));
}

// Permission of every role facet the party holds before or after the change.
void requireRolePermissions(const DomainServices& services, bool customer, bool vendor,
                            std::string_view action) {
  if (customer)
    requirePermission(services, "customers", action);
  if (vendor)
    requirePermission(services, "vendors", action);
}

// The input has three states: absent keeps the stored list, present but null clears it, and a
// value replaces it after a lookup.
std::optional<int64_t> checkedPriceList(TransactionContext& tx, const PartyInput& input,
                                        const std::optional<Party>& stored) {
  const std::optional<int64_t> current = stored ? stored->defaultPriceListId : std::nullopt;
  if (!input.defaultPriceListId)
    return current;
  const std::optional<int64_t> wanted = *input.defaultPriceListId;
  // An unchanged list is accepted without a lookup. Otherwise a customer whose list was archived
  // later could not be edited, even to correct a phone number.
  if (!wanted || wanted == current)
    return wanted;
  const auto list = tx.getFirstAsync(
      "SELECT id FROM price_lists WHERE id = ? AND archived_at IS NULL", {*wanted});
  if (!list)
    throw CatalogError("Price list not found");
  return wanted;
}

// Absent keeps the stored currency; null or blank clears it. A given value is normalised by
// supportedCurrency before it is compared with the stored one.
std::optional<std::string> checkedCurrency(TransactionContext& tx, const PartyInput& input,
                                           const std::optional<Party>& stored) {
  const std::optional<std::string> current = stored ? stored->defaultCurrency : std::nullopt;
  if (!input.defaultCurrency)
    return current;
  if (!*input.defaultCurrency)
    return std::nullopt;
  const std::string trimmed = trimmedText(**input.defaultCurrency);
  if (trimmed.empty())
    return std::nullopt;
  const std::string code = supportedCurrency(trimmed);
  // The enabled check applies just to a change, so a party can keep a currency that has since been
  // disabled. On a create there is no stored currency, so a given one is checked.
  if (code != current)
    assertCatalogCurrencyEnabled(tx, code);
  return code;
}

// Shared body of createParty (no id) and updateParty. Permissions are checked inside the
// savepoint, unlike the audit requirement, because they depend on the stored role flags.
// Validation is finished before the first write, and the row, mutation record and queue entry
// follow together.
Party writeParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                 std::optional<int64_t> id, const PartyInput& input) {
  requireCatalogAudit(services, "Party");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Party> stored;
    if (id) {
      stored = partyById(sp, *id);
      // An id reached through the wrong role counts as not found: a party that is only a customer
      // cannot be updated as a vendor.
      const bool holdsRole =
          stored && (role == PartyRole::Customer ? stored->isCustomer : stored->isVendor);
      if (!stored || stored->archivedAt || !holdsRole)
        throw CatalogError("Party not found");
    }
    // The acting role is forced on, so this path cannot remove it. The other flag comes from the
    // input, or from the stored party when the input leaves it out; a new party starts without it.
    bool isCustomer =
        role == PartyRole::Customer || input.isCustomer.value_or(stored && stored->isCustomer);
    bool isVendor =
        role == PartyRole::Vendor || input.isVendor.value_or(stored && stored->isVendor);
    const bool wasCustomer = stored && stored->isCustomer;
    const bool wasVendor = stored && stored->isVendor;
    // Old and new roles are combined so that dropping one needs its permission too. Updating a
    // customer who is also a vendor with isVendor = false gives isVendor false and wasVendor true,
    // so both the customers and the vendors permission are required.
    requireRolePermissions(services, isCustomer || wasCustomer, isVendor || wasVendor,
                           id ? "update" : "create");
    const std::string name = trimmedText(input.name);
    if (name.empty())
      throw CatalogError("Party name is required");
    // The phone has no "keep" state, unlike the price list and the currency: leaving it out of an
    // update clears it.
    const std::optional<std::string> phone = blankAsNull(input.phone);
    // The default price list is edited through the customer role. A vendor call ignores the one in
    // the input and keeps what is stored, so editing the vendor side does not wipe it.
    const std::optional<int64_t> priceList =
        role == PartyRole::Customer ? checkedPriceList(sp, input, stored)
                                    : (stored ? stored->defaultPriceListId : std::nullopt);
    const std::optional<std::string> currency = checkedCurrency(sp, input, stored);
    const std::string now = catalogNow(services);
    // Rebuilt on each write, because getParties searches this column and an old value would keep
    // matching the former name or phone.
    const std::string searchText = partySearchText(name, phone);
    int64_t partyId = 0;
    std::string syncId;
    if (stored) {
      partyId = stored->id;
      syncId = stored->syncId;
      sp.runAsync(
          "UPDATE parties SET name = ?, is_customer = ?, is_vendor = ?, phone = ?, "
          "default_price_list_id = ?, default_currency = ?, search_text = ?, updated_at = ? "
          "WHERE id = ?",
          {name, isCustomer ? 1 : 0, isVendor ? 1 : 0, rows::nullable(phone),
           rows::nullable(priceList), rows::nullable(currency), searchText, now, partyId});
    } else {
      syncId = createSyncId("pty", *services.clock);
      partyId = sp.runAsync(
                      "INSERT INTO parties (sync_id, name, is_customer, is_vendor, phone, "
                      "default_price_list_id, default_currency, search_text, created_at, "
                      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {syncId, name, isCustomer ? 1 : 0, isVendor ? 1 : 0, rows::nullable(phone),
                       rows::nullable(priceList), rows::nullable(currency), searchText, now, now})
                    .lastInsertRowId;
    }
    // Filed under the role the call was made for, even when the same write also changes the other
    // role flag.
    recordCatalogMutation(sp, services, partyRoleResource(role), id ? "update" : "create", syncId);
    queueCatalogUpsert(sp, services, "party", syncId);
    // Read back inside the savepoint; the row was just written there, so the result can be
    // dereferenced.
    return *partyById(sp, partyId);
  });
}

}  // namespace

std::string_view partyRoleResource(PartyRole role) {
  return role == PartyRole::Customer ? "customers" : "vendors";
}

PartyPage getParties(TransactionContext& tx, PartyRole role, const PartyQuery& query) {
  // Has to run before the query, as a NULL search_text matches no LIKE pattern and such parties
  // would be missing from searches. This makes listing a call that may write.
  refreshPartySearchText(tx);
  std::string sql =
      std::string("SELECT ") + kColumns + " FROM parties WHERE " + roleColumn(role) + " = 1";
  SqlParams params;
  if (!query.includeArchived)
    sql += " AND archived_at IS NULL";
  // Each term adds its own condition, so a party has to match all of them, in any order and in
  // either name or phone. The values are bound in the order of the placeholders: terms first, then
  // limit and offset.
  for (const std::string& term : searchTerms(query.search)) {
    sql += " AND search_text LIKE ? ESCAPE '\\'";
    params.push_back(likeContainsPattern(term));
  }
  sql += " ORDER BY name COLLATE NOCASE, id LIMIT ? OFFSET ?";
  // Asks for one row more than a page holds; its presence shows that another page exists without a
  // separate count.
  params.push_back(kCatalogPageSize + 1);
  // Pages count from 0 and negative ones are read as 0. Page 2 skips two full pages; the extra row
  // is not part of the step, so it reappears as the first row of the next page.
  params.push_back(std::max<int64_t>(query.page, 0) * kCatalogPageSize);
  PartyPage page;
  for (const Json& row : tx.getAllAsync(sql, params))
    page.rows.push_back(readParty(row));
  if (static_cast<int64_t>(page.rows.size()) > kCatalogPageSize) {
    page.rows.pop_back();
    page.hasMore = true;
  }
  return page;
}

// Returns archived parties as well, but hides one that lacks the role.
std::optional<Party> findParty(TransactionContext& tx, PartyRole role, int64_t id) {
  std::optional<Party> party = partyById(tx, id);
  if (party && !(role == PartyRole::Customer ? party->isCustomer : party->isVendor))
    return std::nullopt;
  return party;
}

Party createParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                  const PartyInput& input) {
  return writeParty(tx, services, role, std::nullopt, input);
}

Party updateParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                  int64_t id, const PartyInput& input) {
  return writeParty(tx, services, role, id, input);
}

// Archives the whole party, not just the given role: one archived_at serves both. That is why the
// delete permission is required for each role the party holds, while the mutation is recorded
// under the role of the call.
Party archiveParty(TransactionContext& tx, const DomainServices& services, PartyRole role,
                   int64_t id) {
  requireCatalogAudit(services, "Party");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::optional<Party> party = findParty(sp, role, id);
    if (!party || party->archivedAt)
      throw CatalogError("Party not found");
    requireRolePermissions(services, party->isCustomer, party->isVendor, "delete");
    const std::string now = catalogNow(services);
    sp.runAsync(
        "UPDATE parties SET archived_at = ?, updated_at = ? WHERE id = ? AND archived_at IS NULL",
        {now, now, id});
    recordCatalogMutation(sp, services, partyRoleResource(role), "delete", party->syncId);
    queueCatalogUpsert(sp, services, "party", party->syncId);
    return *partyById(sp, id);
  });
}

// Adds a role to an active party and returns it unchanged if it already has it. Audit and
// permission are checked after that early return, so a caller without the update permission can
// still use a party that needs no change.
Party ensurePartyRole(TransactionContext& tx, const DomainServices& services, PartyRole role,
                      int64_t id) {
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::optional<Party> party = partyById(sp, id);
    if (!party || party->archivedAt)
      throw CatalogError("Party not found");
    const bool holds = role == PartyRole::Customer ? party->isCustomer : party->isVendor;
    if (holds)
      return *party;
    requireCatalogAudit(services, "Party");
    requirePermission(services, partyRoleResource(role), "update");
    sp.runAsync(
        std::string("UPDATE parties SET ") + roleColumn(role) + " = 1, updated_at = ? WHERE id = ?",
        {catalogNow(services), id});
    recordCatalogMutation(sp, services, partyRoleResource(role), "update", party->syncId);
    queueCatalogUpsert(sp, services, "party", party->syncId);
    return *partyById(sp, id);
  });
}

// The two messages tell a missing party from an archived one; nothing is returned when the party
// can be used.
void ensureActivePartyExists(TransactionContext& tx, int64_t id) {
  const std::optional<Party> party = partyById(tx, id);
  if (!party)
    throw CatalogError("Selected party does not exist (id=" + std::to_string(id) + ")");
  if (party->archivedAt)
    throw CatalogError("Selected party is archived (id=" + std::to_string(id) + ")");
}

// Lets an existing document keep a party that was archived after it was written, but does not let
// one take up an archived party. If customer 3 is archived, invoice 7 already held by customer 3
// passes, while moving invoice 8 from customer 4 to 3 fails. A new document has no id and
// therefore needs an active party.
void ensurePartyAvailableForExistingDocument(TransactionContext& tx, int64_t partyId,
                                             std::optional<int64_t> documentId,
                                             PartyDocument document) {
  // Identifiers come only from this fixed table, never from a caller or a peer.
  struct DocumentColumn {
    PartyDocument document;
    const char* table;
    const char* partyColumn;
  };
  static constexpr DocumentColumn kColumnsOfDocuments[] = {
      {PartyDocument::Invoice, "invoices", "customer_id"},
      {PartyDocument::Bill, "bills", "vendor_id"},
      {PartyDocument::CreditNote, "credit_notes", "customer_id"},
      {PartyDocument::DebitNote, "debit_notes", "vendor_id"},
      {PartyDocument::DeliveryNote, "delivery_notes", "customer_id"},
      {PartyDocument::PurchaseReceipt, "purchase_receipts", "vendor_id"},
  };
  const std::optional<Party> party = partyById(tx, partyId);
  if (party && party->archivedAt && documentId) {
    for (const DocumentColumn& column : kColumnsOfDocuments) {
      if (column.document != document)
        continue;
      // The stored document must already name this very party in the column for its side, customer
      // or vendor; the caller's claim that the document exists is not enough.
      const auto held = tx.getFirstAsync(std::string("SELECT 1 AS held FROM ") + column.table +
                                             " WHERE id = ? AND " + column.partyColumn + " = ?",
                                         {*documentId, partyId});
      if (held)
        return;
    }
  }
  // Reached by active and missing parties too, so this call accepts the first and supplies the
  // error for the rest.
  ensureActivePartyExists(tx, partyId);
}

// Fills search_text where it is still NULL and leaves other rows alone, so a repeated call finds
// nothing to do. It leaves updated_at untouched and queues nothing, since the text is derived from
// name and phone.
void refreshPartySearchText(TransactionContext& tx) {
  for (const Json& row :
       tx.getAllAsync("SELECT id, name, phone FROM parties WHERE search_text IS NULL")) {
    tx.runAsync("UPDATE parties SET search_text = ? WHERE id = ?",
                {partySearchText(rows::text(row, "name"), rows::optionalText(row, "phone")),
                 rows::integer(row, "id")});
  }
}

}  // namespace kestrova::app
