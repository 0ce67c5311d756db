// Point-of-sale carts: revisioned content (pos_cart_content.h) owned by one account on one
// installation, the carts of a session (the selected one being sold, the others held sales), and
// the fences a restored backup leaves on them.
//
// A cart record: {cartId, accountId, installationId, revision, content, priceLists, fenced,
// selected, updatedAt}. Writers need permission pos.sell (resource pos-receipts, action "sell"),
// the mutation audit, and run in a savepoint of the caller's transaction; refusals are
// PosOperationError and leave nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

inline constexpr int kPosHeldSalePage = 50;

struct PosCartSave {
  std::optional<std::string> cartId;  // absent: a new cart
  int64_t expectedRevision = 0;       // the revision the caller read (ignored for a new cart)
  Json content;
};

// The caller's view of the cart it works on.
struct PosCartRef {
  std::string cartId;
  int64_t revision = 0;
};

std::optional<Json> readPosCartInTransaction(TransactionContext& tx, const std::string& cartId);

// Saves a revision: refuses another installation's or a fenced cart (checkout_fenced), a stale
// expected revision (checkout_revision_conflict) and a revision locked by a checkout attempt
// (checkout_intent_locked); unchanged content returns the cart as it is.
Json savePosCartInTransaction(TransactionContext& tx, const PosContext& context,
                              const PosCartSave& save, const DomainServices& services);

// The sell workspace of the session open on this installation: its selected cart for this
// account (a new empty one in the session's sale currency when there is none), the register's
// counted payment accounts, the number of held sales and the day's rates of the accounts'
// currencies (pos_checkout_rates.h posCheckoutRateOptions). {session, cart, cashAccounts,
// heldSales, baseCurrency, rateDate, rates}.
Json loadPosCheckoutWorkspace(TransactionContext& tx, const PosContext& context,
                              const DomainServices& services);

// Saves the selected cart with content (checked against the caller's view) and answers the
// workspace. Every operation below that answers the workspace gives the same members as the
// load, the day's rates included.
Json savePosWorkspaceCart(TransactionContext& tx, const PosContext& context, const PosCartRef& cart,
                          const Json& content, const DomainServices& services);
// Spreads a cart discount over the selected cart's lines (withPosCartDiscount) as a new revision.
Json discountPosWorkspaceCart(TransactionContext& tx, const PosContext& context,
                              const PosCartRef& cart, int64_t discountMinor,
                              const DomainServices& services);
// Selects the customer of the selected cart (an active customer by sync id; null: a walk-in
// sale) as a new revision; checkout_customer_required for an unknown or archived customer.
Json selectPosCartCustomer(TransactionContext& tx, const PosContext& context,
                           const PosCartRef& cart, const std::optional<std::string>& customerSyncId,
                           const DomainServices& services);

// Re-prices every line of the selected cart from another price list the register offers (null:
// the register's default) on today's date, keeps the cart discount spread over the new amounts,
// records the list on the cart and saves a new revision. Answers the workspace.
Json switchPosCartPriceList(TransactionContext& tx, const PosContext& context,
                            const PosCartRef& cart,
                            const std::optional<std::string>& priceListSyncId,
                            const DomainServices& services);
// The price list a cart sells from: its recorded list, else the register's default
// (pos.checkout_price_list_unavailable for a list the register does not offer).
std::optional<int64_t> posCartPriceListId(TransactionContext& tx, int64_t registerId,
                                          const Json& content);

// Holds the selected cart (it must have lines: checkout_hold_empty) and selects a new empty one.
Json holdPosWorkspaceCart(TransactionContext& tx, const PosContext& context, const PosCartRef& cart,
                          const DomainServices& services);
// Selects a held sale. The current cart must be empty, or held first when holdCurrent
// (checkout_hold_required otherwise); the chosen one must be a held cart of this session,
// account and installation with lines and no checkout attempt (checkout_held_sale_unavailable).
Json resumePosHeldSale(TransactionContext& tx, const PosContext& context, const PosCartRef& current,
                       const std::string& heldCartId, bool holdCurrent,
                       const DomainServices& services);
// The held sales of the session, 50 a page (page from 1): {items: [{cartId, updatedAt, note,
// currency, lineCount, totalMinor}], hasMore}. A non-empty text must occur in the note or the
// update time.
Json listPosHeldSales(TransactionContext& tx, const PosContext& context, const std::string& text,
                      int page);

// Copies a restored (fenced) cart of this account and installation into a new cart of the
// session open here, which becomes its selected cart (a current cart with lines stays as a held
// sale). The restored cart must be in the session's sale currency
// (checkout_cart_currency_mismatch), must not have been sold (checkout_held_sale_unavailable, as
// for a cart that is not a restored one of this account and installation) and none of its
// checkout attempts may be unresolved (checkout_outcome_unresolved); nor may the current cart's.
// The copy keeps the content (lines, note, price list) without the customer, who is chosen again.
// Answers the workspace.
Json copySelectedRestoredCart(TransactionContext& tx, const PosContext& context,
                              const std::string& restoredCartId, const DomainServices& services);

// After a backup was restored: this installation's carts become read-only and the latest binding
// of each register it owned is fenced. Returns {carts, bindings} counts. Runs on the restored
// database before it replaces the workspace's (a database without the point-of-sale tables is
// left as it is).
Json fencePosWorkAfterRestore(SqlExecutor& tx, const std::string& installId);

}  // namespace kestrova::app
