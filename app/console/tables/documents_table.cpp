// invoices.*, bills.*, credit-notes.*, debit-notes.*, delivery-notes.*: the five document kinds
// through one table builder over their descriptors. A document's input travels as one object
// argument ("input": the form's fields, see app/domain/documents/document_input.h).
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/documents.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_credit_note_drawers.h"

namespace kestrova::app {
namespace {

// What a document write from the console works with: the payments module settles cash documents
// with the call's services and the inventory module moves and values the stock. Lives for the one
// call it is made for.
class ConsoleCollaborators {
 public:
  explicit ConsoleCollaborators(const OperationCall& call)
      : settlement_(call.services), stock_(call.services) {}
  operator const DocumentCollaborators&() const { return collaborators_; }

 private:
  PaymentDocumentSettlement settlement_;
  InventoryDocumentStock stock_;
  DocumentCollaborators collaborators_{&stock_, &settlement_};
};

ResourceDefinition definition(const DocumentDescriptor& d) {
  ResourceDefinition resource;
  resource.key = std::string(d.resource);
  resource.module = d.side == DocumentSide::Sales ? "sales" : "purchase";
  const std::string parties = isCustomerDocument(d) ? "customers" : "vendors";
  resource.fields = {
      readOnly(field("id", FieldKind::Integer)),
      readOnly(field("syncId", FieldKind::Text)),
      field("number", FieldKind::Text),
      field("documentNumber", FieldKind::Text),
      reference("partyId", parties),
      required(field("currency", FieldKind::Currency)),
      field("exchangeRate", FieldKind::Number),
      choice("paymentType", {"cash", "credit"}),
      required(field("issuedAt", FieldKind::Text)),
      field("dueDate", FieldKind::Date),
      field("notes", FieldKind::Text),
      reference("locationId", "locations"),
      reference("destinationId", "destinations"),
      reference("priceListId", "price-lists"),
      field("discountAmount", FieldKind::Number),
      field("taxAmount", FieldKind::Number),
      choice("taxTreatment", {"authority_collected", "recoverable", "nonrecoverable"}),
      field("items", FieldKind::Records),
      field("cashTenders", FieldKind::Records),
      readOnly(field("docstatus", FieldKind::Integer)),
      readOnly(field("totalAmountMinor", FieldKind::Integer)),
  };
  if (d.kind == DocumentKind::Invoice)
    resource.fields.insert(resource.fields.end() - 2,
                           field("allowSaleShortage", FieldKind::Boolean));
  resource.listColumns = {"number",   "partyId",          "issuedAt",
                          "currency", "totalAmountMinor", "docstatus"};
  resource.filters = {"includeArchived"};
  resource.actions = {"save-draft", "submit", "archive", "print", "next-number"};
  if (d.kind == DocumentKind::DeliveryNote)
    resource.actions.push_back("convert");
  else
    resource.actions.insert(resource.actions.end(), {"cancel", "amend"});
  return resource;
}

// A credit note refunded in cash from an open drawer counts in that drawer's expected cash.
Json withDrawerRefunds(const OperationCall& call, DocumentKind kind, Json document) {
  if (kind == DocumentKind::CreditNote && document.contains("id"))
    captureCreditNoteDrawers(call.transaction, document["id"]);
  return document;
}

// The manifest action guarding a named operation of this kind.
std::string permissionAction(const DocumentDescriptor& d, const std::string& operation) {
  if (operation == "archive")
    return d.kind == DocumentKind::DeliveryNote ? "archive" : "delete";
  return operation;
}

OperationDefinition documentOperation(
    const DocumentDescriptor& d, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&)> run) {
  const std::string key(d.resource);
  return OperationDefinition{key + "." + name, manifestPermission(key, permissionAction(d, action)),
                             kind, std::move(arguments), std::move(run)};
}

ModuleTable documentTable(DocumentKind kind) {
  const DocumentDescriptor& d = documentDescriptor(kind);
  const std::string key(d.resource);
  ModuleTable table;
  table.resource = definition(d);
  auto id = [key] { return required(reference("id", key)); };
  table.operations = {
      documentOperation(
          d, "list", "list", OperationKind::Read,
          {field("page", FieldKind::Integer), field("includeArchived", FieldKind::Boolean)},
          [kind](const Arguments& args, const OperationCall& call) {
            return listDocuments(call.transaction, kind, args.optionalInteger("page").value_or(0),
                                 args.boolean("includeArchived", false));
          }),
      documentOperation(d, "get", "view", OperationKind::Read, {id()},
                        [kind](const Arguments& args, const OperationCall& call) {
                          std::optional<Json> document =
                              findDocument(call.transaction, kind, args.integer("id"));
                          if (!document)
                            throw DocumentError("documents.notFound");
                          return *document;
                        }),
      documentOperation(d, "next-number", "view", OperationKind::Read, {},
                        [kind](const Arguments&, const OperationCall& call) {
                          return Json{{"number", nextDocumentNumber(call.transaction, kind)}};
                        }),
      documentOperation(d, "print", "print", OperationKind::Read, {id()},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return documentPrintData(call.transaction, kind, args.integer("id"));
                        }),
      documentOperation(d, "save-draft", "create", OperationKind::Write,
                        {required(field("input", FieldKind::Object)), reference("id", key)},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return saveDocumentDraft(call.transaction, kind, args.value("input"),
                                                   args.optionalInteger("id"), call.services);
                        }),
      documentOperation(d, "create", "create", OperationKind::Write,
                        {required(field("input", FieldKind::Object))},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return withDrawerRefunds(
                              call, kind,
                              createSubmittedDocument(call.transaction, kind, args.value("input"),
                                                      call.services, ConsoleCollaborators(call)));
                        }),
      documentOperation(d, "submit", "submit", OperationKind::Write,
                        {id(), required(field("input", FieldKind::Object))},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return withDrawerRefunds(
                              call, kind,
                              submitSavedDocument(call.transaction, kind, args.integer("id"),
                                                  args.value("input"), call.services,
                                                  ConsoleCollaborators(call)));
                        }),
      documentOperation(d, "archive", "archive", OperationKind::Write, {id()},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return archiveDocument(call.transaction, kind, args.integer("id"),
                                                 call.services, ConsoleCollaborators(call));
                        }),
  };
  if (kind == DocumentKind::DeliveryNote) {
    table.operations.push_back(documentOperation(
        d, "convert", "convert", OperationKind::Write,
        {id(), choice("paymentType", {"cash", "credit"})},
        [](const Arguments& args, const OperationCall& call) {
          return convertDeliveryNote(call.transaction, args.integer("id"),
                                     args.optionalText("paymentType").value_or("credit"),
                                     call.services);
        }));
  } else {
    table.operations.push_back(documentOperation(
        d, "cancel", "cancel", OperationKind::Write, {id(), field("on", FieldKind::Date)},
        [kind](const Arguments& args, const OperationCall& call) {
          return cancelDocument(call.transaction, kind, args.integer("id"), call.services,
                                ConsoleCollaborators(call), args.optionalText("on"));
        }));
    table.operations.push_back(documentOperation(
        d, "amend", "create", OperationKind::Write, {id()},
        [kind](const Arguments& args, const OperationCall& call) {
          return amendDocument(call.transaction, kind, args.integer("id"), call.services);
        }));
  }
  return table;
}

}  // namespace

ModuleTable invoicesTable() {
  return documentTable(DocumentKind::Invoice);
}

ModuleTable billsTable() {
  return documentTable(DocumentKind::Bill);
}

ModuleTable creditNotesTable() {
  return documentTable(DocumentKind::CreditNote);
}

ModuleTable debitNotesTable() {
  return documentTable(DocumentKind::DebitNote);
}

ModuleTable deliveryNotesTable() {
  return documentTable(DocumentKind::DeliveryNote);
}

}  // namespace kestrova::app
