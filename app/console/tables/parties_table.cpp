// customers.* and vendors.*: the two roles of the parties table, with their statement balances
// and opening balances.
#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_choices.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/parties.h"
#include "app/domain/catalog/party_balances.h"
#include "app/domain/catalog/party_document_defaults.h"
#include "app/domain/openings/party_opening_balance.h"

namespace kestrova::app {
namespace {

// Answers console calls about customers and vendors, which are one kind of party record seen
// through a role. partyTable builds the same operations for both, with the role captured by value
// in the lambdas that need it. Arguments become a PartyInput through readInput and, where opening
// balances are given, a PartyOpeningInput through readOpening; the catalog call then runs in the
// transaction, and partyWithBalance shapes the resulting party. This function supplies the party's
// own fields, writing an empty optional as null so that the keys are present in every answer.
Json partyJson(const Party& party) {
  return {
      {"id", party.id},
      {"syncId", party.syncId},
      {"name", party.name},
      {"isCustomer", party.isCustomer},
      {"isVendor", party.isVendor},
      {"phone", party.phone ? Json(*party.phone) : Json()},
      {"defaultPriceListId", party.defaultPriceListId ? Json(*party.defaultPriceListId) : Json()},
      {"defaultCurrency", party.defaultCurrency ? Json(*party.defaultCurrency) : Json()},
      {"archivedAt", party.archivedAt ? Json(*party.archivedAt) : Json()},
      {"createdAt", party.createdAt},
      {"updatedAt", party.updatedAt}};
}

// The party with its statement balance, as every read and write answers it.
Json partyWithBalance(TransactionContext& tx, PartyRole role, const Party& party) {
  Json record = partyJson(party);
  // The balance fields are merged into the same flat object. update() overwrites keys that already
  // exist, so a balance key must not share a name with a party field unless it is meant to replace
  // it.
  record.update(partyBalanceJson(role, readPartyStatementBalance(tx, party.id)));
  return record;
}

// "<currency>:<signed amount>" or "<currency>:<amount>@<rate>" entries; nullopt when none given.
std::optional<PartyOpeningInput> readOpening(const Arguments& args) {
  // The balances decide whether there is an opening at all: a date or reason sent without them is
  // ignored. An empty optional lets create make a party with no opening balance.
  if (!args.has("openingBalances"))
    return std::nullopt;
  PartyOpeningInput opening;
  opening.effectiveOn = args.optionalText("openingBalanceDate");
  opening.reason = args.optionalText("openingBalanceReason");
  for (const KeyedEntry& entry : keyedEntries(args, "openingBalances")) {
    // An entry with no value has a currency but no amount, so the call is refused before anything
    // is written.
    if (!entry.value)
      throw ConsoleError("console.invalid_argument",
                         "Argument openingBalances must be entries of the form currency:amount");
    const size_t at = entry.value->find('@');
    PartyOpeningAmount amount{entry.key, entry.value->substr(0, at), std::nullopt};
    // The test is needed because npos + 1 wraps round to 0, which would copy the whole amount into
    // the rate. A value ending in "@" gives an empty rate text, which is not the same as no rate.
    if (at != std::string::npos)
      amount.rate = entry.value->substr(at + 1);
    opening.amounts.push_back(std::move(amount));
  }
  return opening;
}

std::vector<ArgumentDefinition> openingArguments() {
  // openingBalances has to stay first, because partyTable makes the front entry required for
  // add-opening-balance.
  return {field("openingBalances", FieldKind::TextList),
          field("openingBalanceDate", FieldKind::Date),
          field("openingBalanceReason", FieldKind::Text)};
}

ResourceDefinition definition(const std::string& key, const std::string& module) {
  ResourceDefinition resource;
  resource.key = key;
  resource.module = module;
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("name", FieldKind::Text)),
      field("phone", FieldKind::Text),
      withDefault(field("isCustomer", FieldKind::Boolean), module == "sales"),
      withDefault(field("isVendor", FieldKind::Boolean), module == "purchase"),
      reference("defaultPriceListId", "price-lists"),
      field("defaultCurrency", FieldKind::Text),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
      readOnly(field("currency", FieldKind::Currency)),
      readOnly(money(field("balance", FieldKind::Text), "currency")),
  };
  resource.listColumns = {"name", "phone", "defaultCurrency"};
  resource.filters = {"search", "includeArchived"};
  resource.actions = {"add-opening-balance", "opening-balances", "choices", "ensure-role",
                      "document-defaults"};
  return resource;
}

// Reads the fields for create, where stored is empty, and for update, where it is the current
// party. Name and phone fall back on the stored values; the remaining fields are set only when
// sent and otherwise keep the defaults of PartyInput.
PartyInput readInput(const Arguments& args, const std::optional<Party>& stored) {
  PartyInput input;
  // A create without a name, or an update of a party that was not found, arrives with an empty
  // name for the catalog to judge.
  input.name = args.optionalText("name").value_or(stored ? stored->name : "");
  // Being sent and having a value are tested separately. If phone was sent, its value is used even
  // when it reads as empty, so a phone number can be cleared; if it was not sent, the stored
  // number is carried over.
  input.phone =
      args.has("phone") ? args.optionalText("phone") : (stored ? stored->phone : std::nullopt);
  if (args.has("isCustomer"))
    input.isCustomer = args.boolean("isCustomer", false);
  if (args.has("isVendor"))
    input.isVendor = args.boolean("isVendor", false);
  if (args.has("defaultPriceListId"))
    input.defaultPriceListId = std::optional<int64_t>(args.integer("defaultPriceListId"));
  if (args.has("defaultCurrency"))
    input.defaultCurrency = args.optionalText("defaultCurrency");
  return input;
}

ModuleTable partyTable(PartyRole role, const std::string& key, const std::string& module) {
  const ResourceDefinition resource = definition(key, module);
  const std::vector<ArgumentDefinition> writable = writableFields(resource);
  std::vector<ArgumentDefinition> update = writable;
  update.front().required = false;
  update.insert(update.begin(), required(reference("id", key)));
  std::vector<ArgumentDefinition> create = writable;
  std::vector<ArgumentDefinition> addOpening = openingArguments();
  create.insert(create.end(), addOpening.begin(), addOpening.end());
  addOpening.front() = required(addOpening.front());
  addOpening.insert(addOpening.begin(), required(reference("id", key)));

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      catalogOperation(key, "list", "view", OperationKind::Read,
                       {field("search", FieldKind::Text), field("page", FieldKind::Integer),
                        field("includeArchived", FieldKind::Boolean)},
                       [role](const Arguments& args, const OperationCall& call) {
                         const PartyPage page =
                             getParties(call.transaction, role,
                                        {args.optionalText("search").value_or(""),
                                         args.optionalInteger("page").value_or(0),
                                         args.boolean("includeArchived", false)});
                         std::vector<Json> rows;
                         for (const Party& party : page.rows)
                           rows.push_back(partyWithBalance(call.transaction, role, party));
                         return pageJson(rows, page.hasMore);
                       }),
      catalogOperation(key, "get", "view", OperationKind::Read, {required(reference("id", key))},
                       [role](const Arguments& args, const OperationCall& call) {
                         const auto party = findParty(call.transaction, role, args.integer("id"));
                         if (!party)
                           throw CatalogError("Party not found");
                         return partyWithBalance(call.transaction, role, *party);
                       }),
      catalogOperation(key, "create", "create", OperationKind::Write, create,
                       [role](const Arguments& args, const OperationCall& call) {
                         const Party party = createPartyWithOpeningBalance(
                             call.transaction, call.services, role, readInput(args, std::nullopt),
                             readOpening(args));
                         return partyWithBalance(call.transaction, role, party);
                       }),
      catalogOperation(
          key, "add-opening-balance", "update", OperationKind::Write, addOpening,
          [role](const Arguments& args, const OperationCall& call) {
            const int64_t id = args.integer("id");
            postPartyOpeningBalance(call.transaction, call.services, role, id, *readOpening(args));
            return partyWithBalance(call.transaction, role, *findParty(call.transaction, role, id));
          }),
      catalogOperation(key, "opening-balances", "view", OperationKind::Read,
                       {required(reference("id", key))},
                       [](const Arguments& args, const OperationCall& call) {
                         return getPartyOpeningBalances(call.transaction, args.integer("id"));
                       }),
      catalogOperation(
          key, "choices", "view", OperationKind::Read, {field("search", FieldKind::Text)},
          [role](const Arguments& args, const OperationCall& call) {
            const std::string search = args.optionalText("search").value_or("");
            return Json(role == PartyRole::Customer ? getCustomerChoices(call.transaction, search)
                                                    : getVendorChoices(call.transaction, search));
          }),
      catalogOperation(
          key, "document-defaults", "view", OperationKind::Read,
          {required(reference("id", key)), field("returnCurrency", FieldKind::Currency)},
          [](const Arguments& args, const OperationCall& call) {
            const PartyDocumentDefaults defaults = newDocumentDefaults(
                call.transaction, args.integer("id"), args.optionalText("returnCurrency"));
            return Json{
                {"currency", defaults.currency},
                {"priceListId", defaults.priceListId ? Json(*defaults.priceListId) : Json()}};
          }),
      catalogOperation(
          key, "ensure-role", "update", OperationKind::Write, {required(reference("id", key))},
          [role](const Arguments& args, const OperationCall& call) {
            return partyWithBalance(
                call.transaction, role,
                ensurePartyRole(call.transaction, call.services, role, args.integer("id")));
          }),
      catalogOperation(key, "update", "update", OperationKind::Write, update,
                       [role](const Arguments& args, const OperationCall& call) {
                         const int64_t id = args.integer("id");
                         const auto stored = findParty(call.transaction, role, id);
                         return partyWithBalance(call.transaction, role,
                                                 updateParty(call.transaction, call.services, role,
                                                             id, readInput(args, stored)));
                       }),
      catalogOperation(
          key, "delete", "delete", OperationKind::Write, {required(reference("id", key))},
          [role](const Arguments& args, const OperationCall& call) {
            return partyWithBalance(
                call.transaction, role,
                archiveParty(call.transaction, call.services, role, args.integer("id")));
          }),
  };
  return table;
}

}  // namespace

// Customers have one operation more than vendors: the customer details of an invoice, looked up by
// the invoice's id and not by the party's.
ModuleTable customersTable() {
  ModuleTable table = partyTable(PartyRole::Customer, "customers", "sales");
  table.operations.push_back(catalogOperation(
      "customers", "invoice-details", "view", OperationKind::Read,
      {required(reference("invoiceId", "invoices")), field("withBalances", FieldKind::Boolean)},
      [](const Arguments& args, const OperationCall& call) {
        // When there are no details the answer is null and not an error. Balances are left out
        // unless withBalances is true.
        const auto details = readInvoiceCustomerDetails(call.transaction, args.integer("invoiceId"),
                                                        args.boolean("withBalances", false));
        return details ? *details : Json();
      }));
  table.resource.actions.push_back("invoice-details");
  return table;
}

ModuleTable vendorsTable() {
  return partyTable(PartyRole::Vendor, "vendors", "purchase");
}

}  // namespace kestrova::app
