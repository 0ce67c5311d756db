#include "app/domain/payments/settlement_documents.h"

#include <array>

#include "app/domain/payments/payment_texts.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

struct DocumentTable {
  std::string_view kind;
  std::string_view table;
  std::string_view partyColumn;
};

constexpr std::array<DocumentTable, 4> kTables = {{
    {"invoice", "invoices", "customer_id"},
    {"bill", "bills", "vendor_id"},
    {"credit_note", "credit_notes", "customer_id"},
    {"debit_note", "debit_notes", "vendor_id"},
}};

// Matches the kind exactly, so case and spacing count. The pointer refers to an element of the
// constant array and never dangles.
const DocumentTable* findTable(std::string_view kind) {
  for (const DocumentTable& entry : kTables) {
    if (entry.kind == kind)
      return &entry;
  }
  return nullptr;
}

}  // namespace

// A kind outside the two named ones, including the empty kind of a default-constructed document,
// falls through to outflow and so gets sign -1.
std::string SettlementDocument::settlingDirection() const {
  return kind == "invoice" || kind == "debit_note" ? "inflow" : "outflow";
}

std::optional<std::string> settlementDocumentTable(std::string_view kind) {
  const DocumentTable* entry = findTable(kind);
  if (entry == nullptr)
    return std::nullopt;
  return std::string(entry->table);
}

std::optional<SettlementDocument> readSettlementDocument(TransactionContext& tx,
                                                         std::string_view kind, int64_t id) {
  // An unknown kind throws, while a known kind with no such row returns nullopt, so callers can
  // tell the two apart.
  const DocumentTable* entry = findTable(kind);
  if (entry == nullptr)
    throw PaymentError("allocation.ineligible");
  // Table and column names come from the fixed table above, never from input.
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT id, sync_id, " + std::string(entry->partyColumn) +
          " AS party_id, currency, base_currency, exchange_rate, payment_type, docstatus, "
          "total_amount_minor, total_amount_base_minor, issued_at, archived_at, cancelled_at "
          "FROM " +
          std::string(entry->table) + " WHERE id = ?",
      {id});
  if (!row)
    return std::nullopt;
  SettlementDocument document;
  document.kind = std::string(kind);
  document.id = id;
  document.syncId = textMember(*row, "sync_id");
  // A NULL party leaves partyId empty, so that no number stands in for a missing id.
  if (!row->at("party_id").is_null())
    document.partyId = integerMember(*row, "party_id");
  document.currency = textMember(*row, "currency");
  document.baseCurrency = textMember(*row, "base_currency");
  document.exchangeRate = row->at("exchange_rate").get<double>();
  document.paymentType = textMember(*row, "payment_type");
  document.docstatus = static_cast<int>(integerMember(*row, "docstatus"));
  document.totalUnits = integerMember(*row, "total_amount_minor");
  document.totalBaseUnits = integerMember(*row, "total_amount_base_minor");
  document.issuedAt = textMember(*row, "issued_at");
  // The timestamps are reduced to flags: a non-null value of any content counts as archived or
  // cancelled.
  document.archived = !row->at("archived_at").is_null();
  document.cancelled = !row->at("cancelled_at").is_null();
  return document;
}

OpenBalance documentOpenBalance(TransactionContext& tx, const SettlementDocument& document) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT COALESCE(SUM(allocated_target_amount_minor), 0) AS units, "
      "COALESCE(SUM(target_base_amount_minor), 0) AS base FROM payment_allocations "
      "WHERE target_kind = ? AND target_id = ? AND archived_at IS NULL",
      {document.kind, document.id});
  OpenBalance open{document.totalUnits - integerMember(*row, "units"),
                   document.totalBaseUnits - integerMember(*row, "base")};
  // A note applied to documents has that much less left to refund (its side of those
  // allocations, in its own currency).
  const char* noteColumn = document.kind == "credit_note"  ? "credit_note_id"
                           : document.kind == "debit_note" ? "debit_note_id"
                                                           : nullptr;
  if (noteColumn != nullptr) {
    const std::optional<Json> applied = tx.getFirstAsync(
        std::string("SELECT COALESCE(SUM(allocated_payment_amount_minor), 0) AS units, "
                    "COALESCE(SUM(payment_base_amount_minor), 0) AS base FROM "
                    "payment_allocations WHERE ") +
            noteColumn + " = ? AND archived_at IS NULL",
        {document.id});
    open.units -= integerMember(*applied, "units");
    open.baseUnits -= integerMember(*applied, "base");
  }
  return open;
}

}  // namespace kestrova::app
