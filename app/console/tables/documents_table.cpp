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
  // Both collaborators are built from the same services, those of the call being run.
  explicit ConsoleCollaborators(const OperationCall& call)
      : settlement_(call.services), stock_(call.services) {}
  // Lets a temporary be passed straight to a domain function. The reference stays valid until the
  // full expression ends, which covers the whole domain call; a function that kept the reference
  // afterwards would be left with a dangling one.
  operator const DocumentCollaborators&() const { return collaborators_; }

 private:
  PaymentDocumentSettlement settlement_;
  InventoryDocumentStock stock_;
  // Holds pointers to the two members above, so it must be declared with them in the same object.
  // A copied or moved ConsoleCollaborators would still point into the original; build a new one
  // for each call instead.
  DocumentCollaborators collaborators_{&stock_, &settlement_};
};

ResourceDefinition definition(const DocumentDescriptor& d) {
  ResourceDefinition resource;
  resource.key = std::string(d.resource);
  resource.module = d.side == DocumentSide::Sales ? "sales" : "purchase";
  const std::string parties = isCustomerDocument(d) ? "customers" : "vendors";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(field("syncId", FieldKind::Text))),
      recordOnly(field("number", FieldKind::Text)),
      field("documentNumber", FieldKind::Text),
      fromRow(reference("partyId", parties), "party_id"),
      required(field("currency", FieldKind::Currency)),
      rate(field("exchangeRate", FieldKind::Number)),
      withDefault(ownChoiceTexts(choice("paymentType", {"cash", "credit"})), "credit"),
      fromRow(required(field("issuedAt", FieldKind::Date)), "issued_at"),
      fromRow(field("dueDate", FieldKind::Date), "due_date"),
      field("notes", FieldKind::Text),
      fromRow(reference("locationId", "locations"), "location_id"),
      fromRow(reference("destinationId", "destinations"), "destination_id"),
      fromRow(reference("priceListId", "price-lists"), "price_list_id"),
      money(field("discountAmount", FieldKind::Number), "currency"),
      money(field("taxAmount", FieldKind::Number), "currency"),
      fromRow(choice("taxTreatment", {"authority_collected", "recoverable", "nonrecoverable"}),
              "tax_treatment"),
      lines(field("items", FieldKind::Records),
            {reference("productId", "products"), field("name", FieldKind::Text),
             quantity(field("quantity", FieldKind::Text)),
             money(field("unitPrice", FieldKind::Text), "currency"),
             money(field("lineTotal", FieldKind::Text), "currency")}),
      lines(field("cashTenders", FieldKind::Records),
            {reference("moneyAccountId", "money-accounts"),
             money(field("amount", FieldKind::Text), "currency")}),
      status(readOnly(field("docstatus", FieldKind::Integer)), {"draft", "submitted", "closed"}),
      // A cancelled document stays submitted (docstatus 1) with the moment it was cancelled.
      fromRow(readOnly(instant(field("cancelledAt", FieldKind::Text))), "cancelled_at"),
      fromRow(moneyMinor(readOnly(field("totalAmountMinor", FieldKind::Integer)), "currency"),
              "total_amount_minor"),
  };
  if (d.kind == DocumentKind::Invoice)
    resource.fields.insert(resource.fields.end() - 2,
                           withDefault(field("allowSaleShortage", FieldKind::Boolean), false));
  resource.listColumns = {"number",           "partyId",   "issuedAt",   "currency",
                          "totalAmountMinor", "docstatus", "cancelledAt"};
  resource.nameField = "number";
  resource.screen = "document";
  resource.filters = {"includeArchived"};
  resource.actions = {"save-draft", "preview", "submit", "archive", "print", "next-number"};
  if (d.kind == DocumentKind::DeliveryNote)
    resource.actions.push_back("convert");
  else
    resource.actions.insert(resource.actions.end(), {"cancel", "amend"});
  resource.actionPresentation = {
      {"submit", true, true}, {"print", true, false}, {"archive", true, true}};
  if (d.kind == DocumentKind::DeliveryNote)
    resource.actionPresentation.push_back({"convert", true, true});
  else
    resource.actionPresentation.insert(resource.actionPresentation.end(),
                                       {{"cancel", true, true}, {"amend", true, false}});
  return resource;
}

// A credit note refunded in cash from an open drawer counts in that drawer's expected cash.
Json withDrawerRefunds(const OperationCall& call, DocumentKind kind, Json document) {
  if (kind == DocumentKind::CreditNote && document.contains("id"))
    captureCreditNoteDrawers(call.transaction, document["id"]);
  return document;
}

// Ends the savepoint of a preview: the submit ran, and what it wrote is rolled back.
struct PreviewRolledBack : std::exception {
  const char* what() const noexcept override { return "document preview rolled back"; }
};

// The document the submit of input would write (its number, lines and totals), computed by the
// submit itself inside a savepoint that is always rolled back: the totals a screen shows are the
// ones the submit will post, and nothing stays written (no number is used up). A refusal of the
// submit is the preview's refusal.
// With the id of a saved draft, the draft is saved with input and submitted, as the editor's
// submit of that draft does (an amending draft, for one, can only be submitted as itself).
Json previewDocument(const OperationCall& call, DocumentKind kind, const Json& input,
                     std::optional<int64_t> draftId) {
  std::optional<Json> previewed;
  try {
    call.transaction.withSavepoint([&](TransactionContext& inner) {
      if (draftId) {
        saveDocumentDraft(inner, kind, input, draftId, call.services);
        previewed = submitSavedDocument(inner, kind, *draftId, input, call.services,
                                        ConsoleCollaborators(call));
      } else {
        previewed =
            createSubmittedDocument(inner, kind, input, call.services, ConsoleCollaborators(call));
      }
      throw PreviewRolledBack();
    });
  } catch (const PreviewRolledBack&) {
  }
  return previewed ? *previewed : Json();
}

// The manifest action guarding a named operation of this kind.
std::string permissionAction(const DocumentDescriptor& d, const std::string& operation) {
  // Archiving is the one operation whose permission depends on the kind: a delivery note asks for
  // "archive", the other four ask for "delete". Any other action passes through unchanged.
  if (operation == "archive")
    return d.kind == DocumentKind::DeliveryNote ? "archive" : "delete";
  return operation;
}

OperationDefinition documentOperation(
    const DocumentDescriptor& d, const std::string& name, const std::string& action,
    OperationKind kind, std::vector<ArgumentDefinition> arguments,
    std::function<Json(const Arguments&, const OperationCall&)> run) {
  // The operation's name and the action guarding it are separate: for the resource "invoices",
  // save-draft is published as "invoices.save-draft" but looks up the "create" permission.
  // manifestPermission throws when there is no such permission, so a wrong action stops the table
  // from being built.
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
      documentOperation(d, "preview", "create", OperationKind::Write,
                        {required(field("input", FieldKind::Object)), reference("id", key)},
                        [kind](const Arguments& args, const OperationCall& call) {
                          return previewDocument(call, kind, args.value("input"),
                                                 args.optionalInteger("id"));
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
        {id(), ownChoiceTexts(choice("paymentType", {"cash", "credit"}))},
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

// This and the four functions after it only fix the document kind; names, permissions and fields
// all follow from that kind's descriptor, so a change to documentTable reaches all five tables.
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
