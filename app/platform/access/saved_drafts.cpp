/*
 * Describes which form fields take part in saving and restoring a draft, as one constant table
 * plus a lookup by resource key that scans it.
 */
#include "app/platform/access/saved_drafts.h"

namespace kestrova::app {

// The three lists are positional: kept, matched, restored. An empty middle list must stay, as in
// credit-notes, or the restored pair would be read as matched. Field and column names can differ:
// delivery-notes fills invoiceNumber from delivery_note_number.
const std::vector<SavedDraftResource>& savedDraftResources() {
  using Kind = DraftFieldKind;
  // clang-format off
  static const std::vector<SavedDraftResource> drafts = {
    {"bills",          {{"items", Kind::Rows}}, {{"dueDate", "due_date"}}, {{"billNumber", "bill_number"}}},
    {"invoices",       {{"items", Kind::Rows}}, {{"dueDate", "due_date"}}, {{"invoiceNumber", "invoice_number"}}},
    {"credit-notes",   {{"items", Kind::Rows}}, {}, {{"creditNoteNumber", "credit_note_number"}}},
    {"debit-notes",    {{"items", Kind::Rows}}, {}, {{"debitNoteNumber", "debit_note_number"}}},
    {"delivery-notes", {{"items", Kind::Rows}}, {}, {{"invoiceNumber", "delivery_note_number"}}},
    {"currency-conversions",
     {{"fromMoneyAccountId", Kind::Number}, {"toMoneyAccountId", Kind::Number},
      {"sourceAmount", Kind::Number}, {"destinationAmount", Kind::Number},
      {"destinationExchangeRate", Kind::Number}, {"convertedAt", Kind::Text}},
     {}, {}},
    {"payments",
     {{"direction", Kind::Value}, {"currency", Kind::Value}, {"amount", Kind::Value},
      {"paymentMethod", Kind::Value}, {"paidAt", Kind::Value}, {"draftIntent", Kind::PaymentIntent}},
     {}, {{"referenceId", "reference_id"}}},
  };
  // clang-format on
  return drafts;
}

// A linear scan over seven entries; the returned pointer refers to the static table, so callers
// don't own it.
const SavedDraftResource* findSavedDraftResource(std::string_view key) {
  for (const SavedDraftResource& draft : savedDraftResources()) {
    if (draft.key == key)
      return &draft;
  }
  return nullptr;
}

}  // namespace kestrova::app
