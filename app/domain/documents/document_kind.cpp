/*
 * Holds one constant row per document kind and finds rows by enum value, by resource key or by
 * posting source kind. The lookups hand out references and pointers into that table, which stay
 * valid for the life of the program.
 */
#include "app/domain/documents/document_kind.h"

#include <array>

namespace kestrova::app {
namespace {

// clang-format off
constexpr std::array<DocumentDescriptor, 5> kDocuments = {{
  {DocumentKind::Invoice, "invoices", "invoice_items", "invoice_id", "invoice_number",
   "customer_id", "INV", "inv", "invoices", "invoice", "Invoice", DocumentSide::Sales,
   true, true, true},
  {DocumentKind::Bill, "bills", "bill_items", "bill_id", "bill_number",
   "vendor_id", "BILL", "bill", "bills", "bill", "Bill", DocumentSide::Purchase,
   true, true, false},
  {DocumentKind::CreditNote, "credit_notes", "credit_note_items", "credit_note_id",
   "credit_note_number", "customer_id", "CN", "cn", "credit-notes", "credit_note",
   "Credit note", DocumentSide::Sales, true, true, false},
  {DocumentKind::DebitNote, "debit_notes", "debit_note_items", "debit_note_id",
   "debit_note_number", "vendor_id", "DN", "dn", "debit-notes", "debit_note", "Debit note",
   DocumentSide::Purchase, true, true, true},
  {DocumentKind::DeliveryNote, "delivery_notes", "delivery_note_items", "delivery_note_id",
   "delivery_note_number", "customer_id", "DN", "dln", "delivery-notes", "delivery_note",
   "Delivery note", DocumentSide::Sales, false, false, true},
}};
// clang-format on

}  // namespace

// The enum value is the array index, so rows must keep the order of DocumentKind: DeliveryNote is
// 4 and reads the fifth row. A value past the table makes at() throw.
const DocumentDescriptor& documentDescriptor(DocumentKind kind) {
  return kDocuments.at(static_cast<std::size_t>(kind));
}

const DocumentDescriptor* findDocumentByResource(std::string_view resource) {
  for (const DocumentDescriptor& d : kDocuments)
    if (d.resource == resource)
      return &d;
  return nullptr;
}

// Source kinds are singular with underscores: "credit_note" matches, while the resource key
// "credit-notes" gives nullptr.
const DocumentDescriptor* findDocumentBySourceKind(std::string_view sourceKind) {
  for (const DocumentDescriptor& d : kDocuments)
    if (d.sourceKind == sourceKind)
      return &d;
  return nullptr;
}

}  // namespace kestrova::app
