#include "app/platform/access/resource_manifest.h"

#include <algorithm>
#include <stdexcept>

namespace kestrova::app {
namespace {

// One resource as a row of text. `operations` is "name permission, name permission"; `notes` is a
// "; "-separated list of: "quick create", "single record", "screens a, b", "actions a, b",
// "list needs P", "requires P, Q|R" (each comma-separated item is a group; "|" separates the
// permissions of an any-of group), "policy identity".
struct ManifestRow {
  // Identifies the resource in findResource and becomes part of its title keys. It must be unique;
  // a repeated key makes the build throw.
  std::string_view key;
  // Matched against the names in kModules and need not agree with the namespace: units belongs to
  // stock while its namespace is settings.units.
  std::string_view module;
  // The create and detail routes are made by appending to this text, so it must not end in a
  // slash.
  std::string_view list;
  // Stored beside the detail route, which itself says {id} for every resource. Names may repeat:
  // chart-of-accounts and money-accounts both use account-id.
  std::string_view param;
  // The key for findResourceByNamespace. The build does not check it for duplicates, and it need
  // not be the prefix of the row's permissions: fiscal-transfers is viewed with
  // accounting.inventory_closes.view.
  std::string_view namespaceName;
  // Also guards the list unless a "list needs" note names another permission.
  std::string_view view;
  // Catalogued even when the notes leave creating out of the actions, as for pos-receipts.
  std::string_view create;
  // May repeat another column: general-settings uses settings.general.update for both view and
  // update. The catalogue is a set, so repeats do no harm.
  std::string_view update;
  // The answer to the action "delete", a word that C++ reserves and so cannot name the member.
  std::string_view remove;
  // A name may contain hyphens, as in adjust-stock, but no space, because a space separates it
  // from its permission. An operation called view, create, update, delete or list would never be
  // reached, since those words are answered before the operations are searched.
  std::string_view operations;
  // Semicolons separate notes and commas separate items inside a note, so neither can appear in a
  // value. A misspelt note is not ignored; it stops the whole manifest from being built.
  std::string_view notes;
};

// clang-format off
constexpr ManifestRow kManifest[] = {
  // key, module, list route, record parameter, namespace,
  //   view, create, update, delete,
  //   operations, notes
  {"chart-of-accounts", "accounting", "/modules/accounting/chart-of-accounts", "account-id", "accounting.chart_of_accounts",
    "accounting.chart_of_accounts.view", "accounting.chart_of_accounts.create", "accounting.chart_of_accounts.update", "accounting.chart_of_accounts.delete",
    "move accounting.chart_of_accounts.update", ""},
  {"book-locks", "accounting", "/modules/accounting/book-locks", "lock-id", "accounting.book_locks",
    "accounting.book_locks.view", "accounting.book_locks.create", "accounting.book_locks.update", "accounting.book_locks.delete",
    "", ""},
  {"fiscal-transfers", "accounting", "/modules/accounting/fiscal-transfers", "fiscal-transfer-id", "accounting.fiscal_transfers",
    "accounting.inventory_closes.view", "accounting.inventory_closes.finalize", "accounting.fiscal_transfers.update", "accounting.fiscal_transfers.delete",
    "approve accounting.inventory_closes.finalize", ""},
  {"inventory-closes", "accounting", "/modules/accounting/inventory-closes", "close-id", "accounting.inventory_closes",
    "accounting.inventory_closes.view", "accounting.inventory_closes.prepare", "accounting.inventory_closes.prepare", "accounting.inventory_closes.reopen",
    "finalize accounting.inventory_closes.finalize", ""},
  {"inventory-counts", "accounting", "/modules/accounting/inventory-counts", "count-id", "accounting.inventory_counts",
    "accounting.inventory_closes.view", "accounting.inventory_closes.prepare", "accounting.inventory_closes.prepare", "accounting.inventory_closes.reopen",
    "submit accounting.inventory_counts.submit", ""},
  {"inventory-value-adjustments", "accounting", "/modules/accounting/inventory-value-adjustments", "adjustment-id", "accounting.inventory_value_adjustments",
    "accounting.inventory_closes.view", "accounting.inventory_closes.prepare", "accounting.inventory_closes.prepare", "accounting.inventory_closes.reopen",
    "recover accounting.inventory_closes.reopen, reverse accounting.inventory_closes.reopen", ""},
  {"journal-entries", "accounting", "/modules/accounting/journal-entries", "journal-entry-id", "accounting.journal_entries",
    "accounting.journal_entries.view", "accounting.journal_entries.create", "accounting.journal_entries.update", "accounting.journal_entries.delete",
    "post accounting.journal_entries.submit, submit accounting.journal_entries.submit", "screens list, create, detail; actions view, create, update"},
  {"opening-trial-balances", "accounting", "/modules/accounting/opening-trial-balances", "opening-trial-id", "accounting.opening_trial_balances",
    "accounting.opening_balances.view", "accounting.opening_balances.post", "accounting.opening_trial_balances.update", "accounting.opening_trial_balances.delete",
    "approve accounting.opening_balances.post", ""},
  {"bills", "purchase", "/modules/purchase/bills", "bill-id", "purchase.bills",
    "purchase.bills.view", "purchase.bills.create", "purchase.bills.update", "purchase.bills.delete",
    "cancel purchase.bills.delete, print purchase.bills.view, submit purchase.bills.submit", ""},
  {"categories", "stock", "/modules/stock/categories", "category-id", "stock.categories",
    "stock.categories.view", "stock.categories.create", "stock.categories.update", "stock.categories.delete",
    "select stock.categories.view, import stock.categories.create, export stock.categories.view, print stock.categories.view", "quick create"},
  {"company-settings", "settings", "/modules/settings/company-settings", "id", "settings.company_settings",
    "settings.company_settings.view", "settings.company_settings.create", "settings.company_settings.update", "settings.company_settings.delete",
    "share-policy business.sync.manage", "single record; actions view, update"},
  {"credit-notes", "sales", "/modules/sales/credit-notes", "credit-note-id", "sales.credit_notes",
    "sales.credit_notes.view", "sales.credit_notes.create", "sales.credit_notes.update", "sales.credit_notes.delete",
    "cancel sales.credit_notes.delete, print sales.credit_notes.view, submit sales.credit_notes.submit", ""},
  {"currency-conversions", "treasury", "/modules/treasury/currency-conversions", "conversion-id", "treasury.currency_conversions",
    "treasury.view", "treasury.view", "treasury.view", "treasury.view",
    "submit treasury.currency_conversions.submit", ""},
  {"customers", "sales", "/modules/sales/customers", "customer-id", "sales.customers",
    "sales.customers.view", "sales.customers.create", "sales.customers.update", "sales.customers.delete",
    "", "quick create"},
  {"debit-notes", "purchase", "/modules/purchase/debit-notes", "debit-note-id", "purchase.debit_notes",
    "purchase.debit_notes.view", "purchase.debit_notes.create", "purchase.debit_notes.update", "purchase.debit_notes.delete",
    "cancel purchase.debit_notes.delete, print purchase.debit_notes.view, submit purchase.debit_notes.submit", ""},
  {"delivery-notes", "sales", "/modules/sales/delivery-notes", "delivery-note-id", "sales.delivery_notes",
    "sales.delivery_notes.view", "sales.delivery_notes.create", "sales.delivery_notes.update", "sales.delivery_notes.delete",
    "convert sales.invoices.create, archive sales.delivery_notes.delete, print sales.delivery_notes.view, submit sales.delivery_notes.submit", ""},
  {"destinations", "settings", "/modules/settings/invoices/destinations", "destination-id", "settings.destinations",
    "settings.destinations.view", "settings.destinations.create", "settings.destinations.update", "settings.destinations.delete",
    "select settings.destinations.view, import settings.destinations.create, export settings.destinations.view, print settings.destinations.view", "quick create"},
  {"exchange-rates", "treasury", "/modules/treasury/exchange-rates", "rate-id", "settings.exchange_rates",
    "settings.exchange_rates.view", "settings.exchange_rates.create", "settings.exchange_rates.update", "settings.exchange_rates.delete",
    "select settings.exchange_rates.view, import settings.exchange_rates.create, export settings.exchange_rates.view, print settings.exchange_rates.view", "quick create"},
  {"general-settings", "settings", "/modules/settings/general", "id", "settings.general",
    "settings.general.update", "settings.general.create", "settings.general.update", "settings.general.delete",
    "", "single record; actions view, update"},
  {"inventory-transfers", "stock", "/modules/stock/transfers", "transfer-id", "stock.transfers",
    "stock.transfers.view", "stock.transfers.create", "stock.transfers.update", "stock.transfers.delete",
    "print stock.transfers.print, cancel stock.transfers.cancel, submit stock.transfers.submit", ""},
  {"invoice-settings", "settings", "/modules/settings/invoices", "id", "settings.invoices",
    "settings.invoices.update", "settings.invoices.create", "settings.invoices.update", "settings.invoices.delete",
    "", "single record; actions view, update"},
  {"invoices", "sales", "/modules/sales/invoices", "invoice-id", "sales.invoices",
    "sales.invoices.view", "sales.invoices.create", "sales.invoices.update", "sales.invoices.delete",
    "cancel sales.invoices.delete, print sales.invoices.view, submit sales.invoices.submit", ""},
  {"locations", "stock", "/modules/stock/locations", "location-id", "stock.locations",
    "stock.locations.view", "stock.locations.create", "stock.locations.update", "stock.locations.delete",
    "select stock.locations.view, import stock.locations.create, export stock.locations.view, print stock.locations.view, archive stock.locations.archive, restore stock.locations.restore", "quick create"},
  {"production-entries", "stock", "/modules/stock/production-entries", "production-entry-id", "stock.production_entries",
    "stock.production_entries.view", "stock.production_entries.create", "stock.production_entries.update", "stock.production_entries.delete",
    "submit stock.production_entries.submit", "actions view, create, update"},
  {"recipes", "stock", "/modules/stock/recipes", "recipe-id", "stock.recipes",
    "stock.recipes.view", "stock.recipes.create", "stock.recipes.update", "stock.recipes.delete",
    "", "actions view, create, update"},
  {"money-accounts", "treasury", "/modules/treasury/money-accounts", "account-id", "treasury.money_accounts",
    "treasury.money_accounts.view", "treasury.money_accounts.create", "treasury.money_accounts.update", "treasury.money_accounts.delete",
    "", "quick create"},
  {"opening-balances", "accounting", "/modules/accounting/opening-balances", "opening-id", "accounting.opening_balances",
    "accounting.opening_balances.view", "accounting.opening_balances.create", "accounting.opening_balances.update", "accounting.opening_balances.delete",
    "cancel accounting.opening_balances.cancel, submit accounting.opening_balances.submit", ""},
  {"payment-matching", "treasury", "/modules/treasury/payment-matching", "id", "treasury.payment_matching",
    "treasury.payments.view", "treasury.payments.allocate", "treasury.payment_matching.update", "treasury.payment_matching.delete",
    "", "actions view, create; requires treasury.payments.view, sales.invoices.view|purchase.bills.view"},
  {"payments", "treasury", "/modules/treasury/payments", "payment-id", "treasury.payments",
    "treasury.payments.view", "treasury.payments.create", "treasury.payments.update", "treasury.payments.delete",
    "cancel treasury.payments.delete, allocate treasury.payments.allocate, unallocate treasury.payments.unallocate, history business.sync.manage, submit treasury.payments.submit", "quick create"},
  {"pos-conflicts", "pos", "/modules/pos/conflicts", "conflict-id", "pos.conflicts",
    "pos.conflicts.view", "pos.conflicts.create", "pos.conflicts.update", "pos.conflicts.delete",
    "review pos.conflicts.review", "screens list, detail; actions view"},
  {"pos-exchanges", "pos", "/modules/pos/exchanges", "exchange-id", "pos.exchanges",
    "pos.exchanges.view", "pos.exchanges.create", "pos.exchanges.update", "pos.exchanges.delete",
    "submit pos.exchanges.submit", ""},
  {"pos-receipts", "pos", "/modules/pos/receipts", "sale-id", "pos.receipts",
    "pos.receipts.view", "pos.receipts.create", "pos.receipts.update", "pos.receipts.delete",
    "sell pos.sell, refund pos.refund", "screens list; actions view"},
  {"pos-registers", "pos", "/modules/pos/registers", "register-id", "pos.registers",
    "pos.registers.view", "pos.registers.create", "pos.registers.update", "pos.registers.delete",
    "assign pos.registers.assign_device, accept pos.sessions.open", "quick create"},
  {"pos-sessions", "pos", "/modules/pos/sessions", "session-id", "pos.sessions",
    "pos.sessions.view", "pos.sessions.create", "pos.sessions.update", "pos.sessions.delete",
    "open pos.sessions.open, close pos.sessions.close", "screens list, detail; actions view"},
  {"pos-settings", "settings", "/modules/settings/pos", "id", "settings.pos",
    "settings.general.update", "settings.pos.create", "settings.general.update", "settings.pos.delete",
    "", "single record; actions view, update"},
  {"price-lists", "stock", "/modules/stock/price-lists", "price-list-id", "stock.price_lists",
    "stock.price_lists.view", "stock.price_lists.create", "stock.price_lists.update", "stock.price_lists.delete",
    "select stock.price_lists.view, import stock.price_lists.create, export stock.price_lists.view, print stock.price_lists.view", "quick create"},
  {"printing-defaults", "settings", "/modules/settings/printing-defaults", "id", "settings.printing",
    "settings.printing.view", "settings.printing.create", "settings.printing.update", "settings.printing.delete",
    "", "quick create"},
  {"prints", "settings", "/modules/settings/prints", "id", "settings.prints",
    "settings.prints.view", "settings.prints.create", "settings.prints.update", "settings.prints.delete",
    "", ""},
  {"product-attributes", "stock", "/modules/stock/product-attributes", "id", "stock.product_attributes",
    "stock.product_attributes.view", "stock.product_attributes.create", "stock.product_attributes.update", "stock.product_attributes.delete",
    "", "quick create"},
  {"product-templates", "stock", "/modules/stock/product-templates", "id", "stock.product_templates",
    "stock.product_templates.view", "stock.product_templates.create", "stock.product_templates.update", "stock.product_templates.delete",
    "", "quick create"},
  {"products", "stock", "/modules/stock/products", "product-id", "stock.products",
    "stock.products.view", "stock.products.create", "stock.products.update", "stock.products.delete",
    "adjust-stock stock.products.update", "quick create"},
  {"purchase-receipts", "purchase", "/modules/purchase/purchase-receipts", "id", "purchase.purchase_receipts",
    "purchase.bills.view", "purchase.bills.create", "purchase.bills.update", "purchase.bills.delete",
    "submit purchase.purchase_receipts.submit", ""},
  {"stock-alerts", "stock", "/modules/stock/stock-alerts", "rule-id", "stock.alerts",
    "stock.alerts.view", "stock.alerts.create", "stock.alerts.update", "stock.alerts.delete",
    "select stock.alerts.view, import stock.alerts.create, export stock.alerts.view, print stock.alerts.view", "quick create"},
  {"stock-reconciliations", "stock", "/modules/stock/reconciliations", "reconciliation-id", "stock.reconciliations",
    "stock.reconciliations.view", "stock.reconciliations.create", "stock.reconciliations.update", "stock.reconciliations.delete",
    "cancel stock.reconciliations.cancel, submit stock.reconciliations.submit", ""},
  {"treasury-items", "treasury", "/modules/treasury/items", "item-id", "treasury.items",
    "treasury.items.view", "treasury.items.create", "treasury.items.update", "treasury.items.delete",
    "select treasury.items.view, import treasury.items.create, export treasury.items.view, print treasury.items.view", "quick create"},
  {"units", "stock", "/modules/stock/units", "unit-id", "settings.units",
    "settings.units.view", "settings.units.create", "settings.units.update", "settings.units.delete",
    "select settings.units.view, import settings.units.create, export settings.units.view, print settings.units.view", "quick create"},
  {"vendors", "purchase", "/modules/purchase/vendors", "vendor-id", "purchase.vendors",
    "purchase.vendors.view", "purchase.vendors.create", "purchase.vendors.update", "purchase.vendors.delete",
    "", "quick create"},
  {"activity-log", "settings", "/modules/settings/activity-log", "event-id", "business.activity",
    "business.activity.view", "business.activity.create", "business.activity.update", "business.activity.delete",
    "", "screens list, detail; actions view"},
  {"business-profile", "settings", "/modules/settings/business-profile", "id", "settings.business_profile",
    "settings.view", "settings.business_profile.create", "settings.business_profile.update", "settings.business_profile.delete",
    "", "single record; actions view, update"},
  {"print-presets", "settings", "/modules/settings/print-presets", "id", "settings.print_presets",
    "settings.printing.view", "settings.printing.create", "settings.printing.update", "settings.printing.delete",
    "", "screens list, detail; actions view"},
  {"printers", "settings", "/modules/settings/printers", "id", "settings.printers",
    "settings.printing.view", "settings.printing.create", "settings.printing.update", "settings.printing.delete",
    "", "quick create"},
  {"printing-media", "settings", "/modules/settings/printing-media", "id", "settings.printing_media",
    "settings.printing.view", "settings.printing.create", "settings.printing.update", "settings.printing.delete",
    "", "quick create"},
  {"users", "settings", "/modules/settings/users", "id", "users.profile",
    "users.profile.view", "business.members.manage", "users.profile.update", "users.profile.delete",
    "", "screens list, create, detail; actions view, create, update; list needs business.members.view; policy identity"},
};

// Module -> the permission guarding it. Accounting has none.
constexpr std::pair<std::string_view, std::string_view> kModulePermissions[] = {
  {"sales", "sales.view"},
  {"purchase", "purchase.view"},
  {"stock", "stock.view"},
  {"treasury", "treasury.view"},
  {"pos", "pos.view"},
  {"settings", "settings.view"},
  {"reports", "reports.view"},
};

// The two member permissions have to be listed here. The only row that names them is users, whose
// identity policy keeps it out of the catalogue, and without a catalogue entry
// canUseBusinessPermission would refuse business.members.view and treat business.members.manage as
// an identity permission that everyone holds.
constexpr std::string_view kPlatformPermissions[] = {
  "business.pairing.manage",
  "business.sync.manage",
  "business.members.view",
  "business.members.manage",
  "business.devices.view",
  "business.devices.manage",
};

// report key, module, permission
constexpr ReportPermission kReportPermissions[] = {
  {"cash-flow",              "accounting", "reports.cash_flow.view"},
  {"trial-balance",          "accounting", "reports.trial_balance.view"},
  {"profit-and-loss",        "accounting", "reports.profit_and_loss.view"},
  {"balance-sheet",          "accounting", "reports.balance_sheet.view"},
  {"accounts-receivable",    "sales",      "reports.accounts_receivable.view"},
  {"accounts-payable",       "purchase",   "reports.accounts_payable.view"},
  {"statement-of-account",   "accounting", "reports.statement_of_account.view"},
  {"treasury-statement",     "treasury",   "reports.treasury_statement.view"},
  {"inventory-stock",        "stock",      "reports.inventory_stock.view"},
  {"inventory-ledger",       "stock",      "reports.inventory_ledger.view"},
  {"general-ledger",         "accounting", "reports.general_ledger.view"},
  {"balance-summary",        "reports",    "reports.balance_summary.view"},
  {"income-expense-summary", "reports",    "reports.income_expense_summary.view"},
};

// Product capabilities other than the report permissions (which join them below).
constexpr std::string_view kCapabilities[] = {
  "ai.assistant.view",
  "accounting.dashboard.view",
  "accounting.inventory_closes.finalize",
  "accounting.inventory_method.change",
  "sales.view",
  "sales.dashboard.view",
  "pos.view",
  "pos.conflicts.view_all",
  "pos.sessions.view_all",
  "purchase.view",
  "purchase.dashboard.view",
  "treasury.dashboard.view",
  "stock.view",
  "stock.dashboard.view",
  "reports.view",
  "reports.dashboard.view",
  "reports.realized_fx.view",
  "reports.open_balances.view",
  "settings.dashboard.view",
};

// The order here is the order in which module pages are built. A module left out gets no report
// pages, even if reports name it.
constexpr std::string_view kModules[] = {
  "accounting", "stock", "sales", "pos", "purchase", "treasury", "settings", "reports",
};
// clang-format on

[[noreturn]] void malformed(std::string_view key, std::string_view what) {
  // Reached while the manifest is being built, so the exception comes out of whichever call first
  // needed it. The static is then still unbuilt, and the next call parses the same table and
  // throws again.
  throw std::logic_error("Malformed manifest row " + std::string(key) + ": " + std::string(what));
}

// Removes spaces only, not tabs or line breaks. It narrows the view without copying, so the result
// is valid only as long as the text behind it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Splits on a separator, trimming each part and dropping empty ones.
std::vector<std::string> split(std::string_view text, char separator) {
  // Because empty parts are dropped, an empty column gives no parts at all, and repeated or
  // trailing separators are harmless: "a, ,b," split on commas gives a and b.
  std::vector<std::string> parts;
  while (!text.empty()) {
    // When no separator is left, end is npos and substr takes all the remaining text as the last
    // part.
    const size_t end = text.find(separator);
    const std::string_view part = trim(text.substr(0, end));
    if (!part.empty())
      parts.emplace_back(part);
    if (end == std::string_view::npos)
      break;
    // Skips the separator as well, so every round shortens the text and the loop must end.
    text.remove_prefix(end + 1);
  }
  return parts;
}

// Cuts the prefix off the caller's view on a match and leaves the view untouched otherwise, which
// lets applyNote try one prefix after another on the same note. A text shorter than the prefix
// simply does not match.
bool consumePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix)
    return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The prefixes end in a space and notes arrive trimmed, so a bare "screens" with nothing after it
// matches no branch and is reported as malformed. The note is the function's own copy of the view;
// cutting it does not affect the caller.
void applyNote(std::string_view note, const ManifestRow& row, ResourceEntry& entry) {
  if (note == "quick create") {
    entry.quickCreate = true;
  } else if (note == "single record") {
    entry.single = true;
  } else if (consumePrefix(note, "screens ")) {
    // Replaces the three default screens rather than adding to them, so the note must name every
    // screen the resource keeps.
    entry.screens = split(note, ',');
  } else if (consumePrefix(note, "actions ")) {
    entry.access.actions = split(note, ',');
  } else if (consumePrefix(note, "list needs ")) {
    entry.access.listPermission = std::string(note);
  } else if (consumePrefix(note, "requires ")) {
    // Every group must be met, by any one of its members. "treasury.payments.view,
    // sales.invoices.view|purchase.bills.view" becomes two groups: the first with one permission,
    // the second with two alternatives.
    for (const std::string& group : split(note, ','))
      entry.access.requirements.push_back(split(group, '|'));
  } else if (consumePrefix(note, "policy ")) {
    // The word is stored as written and not checked here.
    entry.access.policy = std::string(note);
  } else {
    // No prefix has been cut off at this point, so the message shows the whole note.
    malformed(row.key, note);
  }
}

// Fills one entry in three steps: the columns are copied and the routes derived, then the
// operations are parsed, then the notes are applied. For bills this gives the create route
// /modules/purchase/bills/create, the detail template /modules/purchase/bills/{id} and the title
// key resources.bills.title. The entry holds its own strings.
ResourceEntry entryFromRow(const ManifestRow& row) {
  ResourceEntry entry;
  entry.key = row.key;
  entry.module = row.module;
  entry.list = row.list;
  entry.create = entry.list + "/create";
  entry.detailTemplate = entry.list + "/{id}";
  entry.detailParam = row.param;
  entry.titleTx = "resources." + entry.key + ".title";
  entry.createTitleTx = "resources." + entry.key + ".create.title";
  // The default for a row without a "screens" note. It has to be set before the notes are applied,
  // or it would overwrite what they chose.
  entry.screens = {"list", "create", "detail"};
  entry.access.namespaceName = row.namespaceName;
  entry.access.view = row.view;
  entry.access.create = row.create;
  entry.access.update = row.update;
  entry.access.remove = row.remove;
  for (const std::string& operation : split(row.operations, ',')) {
    const std::vector<std::string> parts = split(operation, ' ');
    // Exactly a name and a permission: "submit purchase.bills.submit" passes, while a lone name or
    // a missing comma between two operations gives another number of words and throws.
    if (parts.size() != 2)
      malformed(row.key, operation);
    entry.access.operations.push_back({parts[0], parts[1]});
  }
  for (const std::string& note : split(row.notes, ';'))
    applyNote(note, row, entry);
  return entry;
}

// The map is sorted by key, so walking the manifest follows the alphabet and not the order of the
// rows. The transparent comparison lets findResource search with a view without making a string.
std::map<std::string, ResourceEntry, std::less<>> buildManifest() {
  std::map<std::string, ResourceEntry, std::less<>> manifest;
  for (const ManifestRow& row : kManifest) {
    // emplace leaves the first entry in place and reports false for a repeated key, which is
    // treated as an error so that a second row cannot be lost silently.
    if (!manifest.emplace(std::string(row.key), entryFromRow(row)).second)
      malformed(row.key, "duplicate key");
  }
  return manifest;
}

// Being in this set is what makes a name a business permission: canUseBusinessPermission refuses
// any other name, even in personal mode, unless it is an identity permission.
std::set<std::string, std::less<>> buildCatalogue() {
  std::set<std::string, std::less<>> catalogue;
  for (const auto& [key, entry] : resourceManifest()) {
    // Catalogued names need a grant in business mode. Including the users row would therefore make
    // people need one for users.profile.view, their own record.
    if (entry.access.isIdentity())
      continue;
    // Covers the four basic permissions and the operations, but not a list permission or the
    // "requires" groups. Names used in those notes must reach the catalogue another way, as
    // business.members.view does through the platform permissions.
    for (const std::string& permission : entry.access.allPermissions())
      catalogue.insert(permission);
  }
  for (std::string_view permission : platformPermissions())
    catalogue.emplace(permission);
  // Most module guards enter here, but treasury.view and settings.view do not: they are catalogued
  // only through the currency-conversions and business-profile rows. Changing the permissions of
  // those rows can therefore close a whole module.
  for (std::string_view permission : productCapabilities())
    catalogue.emplace(permission);
  return catalogue;
}

}  // namespace

// The four basic actions are compared first, then the operations in the order of the row. The
// answer says which permission guards an action, not whether the resource offers it: pos-receipts
// allows only view in its notes, yet "create" still returns pos.receipts.create.
std::optional<std::string> ResourceAccess::permissionFor(std::string_view action) const {
  if (action == "view")
    return view;
  if (action == "create")
    return create;
  if (action == "update")
    return update;
  if (action == "delete")
    return remove;
  // Several operations may share a permission: post and submit of journal-entries both lead to
  // accounting.journal_entries.submit.
  for (const ResourceOperation& operation : operations) {
    if (operation.name == action)
      return operation.permission;
  }
  return std::nullopt;
}

// May hold repeats, since columns can share a permission: currency-conversions returns
// treasury.view four times, followed by its submit permission. Callers that need distinct names
// put the result into a set.
std::vector<std::string> ResourceAccess::allPermissions() const {
  std::vector<std::string> permissions{view, create, update, remove};
  for (const ResourceOperation& operation : operations)
    permissions.push_back(operation.permission);
  return permissions;
}

const std::map<std::string, ResourceEntry, std::less<>>& resourceManifest() {
  // Built by the first caller; the language guarantees that other threads arriving meanwhile wait
  // for it to finish.
  static const auto manifest = buildManifest();
  return manifest;
}

// The result points into the static manifest, so the caller must not delete it and may keep it. An
// unknown key gives null, which has to be tested before use. The comparison is exact, including
// case.
const ResourceEntry* findResource(std::string_view key) {
  const auto& manifest = resourceManifest();
  const auto found = manifest.find(key);
  return found == manifest.end() ? nullptr : &found->second;
}

const ResourceEntry* findResourceByNamespace(std::string_view namespaceName) {
  // The binding is a reference, so the address returned below is that of the entry in the
  // manifest, not of a loop copy. The search is linear, and if two rows shared a namespace the one
  // with the alphabetically first key would win.
  for (const auto& [key, entry] : resourceManifest()) {
    if (entry.access.namespaceName == namespaceName)
      return &entry;
  }
  return nullptr;
}

const std::vector<std::string>& applicationModules() {
  static const std::vector<std::string> modules(std::begin(kModules), std::end(kModules));
  return modules;
}

// No value means either that the module has no guard, as with accounting, or that its name is
// unknown; the two cannot be told apart here. canUseBusinessModule then falls back to the
// permissions of the module's content.
std::optional<std::string_view> modulePermission(std::string_view module) {
  for (const auto& [name, permission] : kModulePermissions) {
    if (name == module)
      return permission;
  }
  return std::nullopt;
}

const std::vector<std::string_view>& platformPermissions() {
  // The views refer to string literals, so copies of them stay valid for the whole run.
  static const std::vector<std::string_view> permissions(std::begin(kPlatformPermissions),
                                                         std::end(kPlatformPermissions));
  return permissions;
}

const std::vector<ReportPermission>& reportPermissions() {
  static const std::vector<ReportPermission> reports(std::begin(kReportPermissions),
                                                     std::end(kReportPermissions));
  return reports;
}

// Returns a pointer into the static list, or null for an unknown key. The key is the report's own
// name, such as trial-balance, not its permission.
const ReportPermission* findReport(std::string_view key) {
  const auto& reports = reportPermissions();
  const auto found =
      std::find_if(reports.begin(), reports.end(),
                   [&](const ReportPermission& report) { return report.key == key; });
  // The end position must not be dereferenced, so it is turned into null before the address is
  // taken.
  return found == reports.end() ? nullptr : &*found;
}

const std::vector<std::string_view>& productCapabilities() {
  static const std::vector<std::string_view> capabilities = [] {
    std::vector<std::string_view> all(std::begin(kCapabilities), std::end(kCapabilities));
    // Report permissions are taken from their own table, so a report added there is catalogued
    // without a second entry among the capabilities.
    for (const ReportPermission& report : kReportPermissions)
      all.push_back(report.permission);
    return all;
  }();
  return capabilities;
}

const std::set<std::string, std::less<>>& permissionCatalogue() {
  // The build calls the manifest, the platform permissions and the capabilities, and none of them
  // may ask for the catalogue in turn: entering the initialisation of the same static again is
  // undefined behaviour.
  static const auto catalogue = buildCatalogue();
  return catalogue;
}

// Exact match on the full name; there are no wildcards or prefixes, so knowing sales.view says
// nothing about sales.invoices.view.
bool isCataloguedPermission(std::string_view permission) {
  return permissionCatalogue().count(permission) > 0;
}

// Gathers what buildCatalogue skips. The users row puts in users.profile.view, update and delete,
// and also business.members.manage from its create column. That last name is in the catalogue too,
// so membership of this set alone must not be read as free access; canUseBusinessPermission checks
// both sets.
const std::set<std::string, std::less<>>& identityPermissions() {
  static const auto permissions = [] {
    std::set<std::string, std::less<>> all;
    for (const auto& [key, entry] : resourceManifest()) {
      if (!entry.access.isIdentity())
        continue;
      for (const std::string& permission : entry.access.allPermissions())
        all.insert(permission);
    }
    return all;
  }();
  return permissions;
}

}  // namespace kestrova::app
