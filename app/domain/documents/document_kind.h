// The five commercial document kinds over one shared shape, each described by a small table entry:
// its tables and columns, number prefix, party role, manifest resource, posting source kind and
// the direction of its money. Every writer takes table and column names from these descriptors
// only, never from input. Immutable data; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

enum class DocumentKind { Invoice, Bill, CreditNote, DebitNote, DeliveryNote };

enum class DocumentSide { Sales, Purchase };

struct DocumentDescriptor {
  DocumentKind kind;
  std::string_view table;         // invoices
  std::string_view itemsTable;    // invoice_items
  std::string_view itemsKey;      // invoice_id (the items' foreign key)
  std::string_view numberColumn;  // invoice_number
  std::string_view partyColumn;   // customer_id or vendor_id
  std::string_view numberPrefix;  // INV
  std::string_view syncPrefix;    // inv
  std::string_view resource;      // invoices (manifest resource key)
  std::string_view sourceKind;    // invoice (posting source kind, stock and settlement kind)
  std::string_view label;         // "Invoice" (entry descriptions)
  DocumentSide side;
  bool posts;                 // delivery notes move stock but post no journal of their own
  bool itemsHaveProductCode;  // product_code_snapshot exists on the items
  // Money direction of a cash settlement: true when the business receives money (invoices,
  // debit notes), false when it pays (bills, credit notes).
  bool inflow;
};

const DocumentDescriptor& documentDescriptor(DocumentKind kind);
// The descriptor of a manifest resource key ("credit-notes") or of a posting source kind
// ("credit_note"); nullptr for anything else.
const DocumentDescriptor* findDocumentByResource(std::string_view resource);
const DocumentDescriptor* findDocumentBySourceKind(std::string_view sourceKind);

// True for customers (invoices, credit notes, delivery notes), false for vendors.
inline bool isCustomerDocument(const DocumentDescriptor& d) {
  return d.side == DocumentSide::Sales;
}

}  // namespace kestrova::app
