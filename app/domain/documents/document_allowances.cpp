/*
 * Compares a price allowance with its source invoice and throws at the first rule it breaks.
 * assertPriceAllowance first loads the invoice, then tests whether the two documents fit together,
 * and only then works out how much is left to credit. That remainder comes from two sums over
 * stored rows, one for other allowances and one for allocations, so the result holds only for the
 * database state the caller's transaction sees. The two sums must not overlap, or an allowance
 * applied to the invoice would reduce the limit twice.
 */
#include "app/domain/documents/document_allowances.h"

#include <algorithm>

#include "app/domain/documents/document_errors.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

constexpr const char* kAuthorityCollected = "authority_collected";

// Totals of the other submitted, active allowances against the invoice.
struct Credited {
  int64_t total = 0;
  int64_t tax = 0;
};

Credited creditedAllowances(SqlExecutor& sql, int64_t invoiceId, std::optional<int64_t> self) {
  // An aggregate without GROUP BY returns one row even when nothing matches, and coalesce turns
  // its null sums into 0, so the dereference has a row to read. A note without an id compares
  // against 0.
  const Json row = *sql.getFirstAsync(
      "SELECT coalesce(sum(total_amount_minor), 0) AS total, "
      "coalesce(sum(tax_amount_minor), 0) AS tax FROM credit_notes "
      "WHERE source_invoice_id = ? AND credit_note_purpose = 'price_allowance' "
      "AND docstatus = 1 AND archived_at IS NULL AND id != ?",
      {invoiceId, self.value_or(0)});
  return {integerMember(row, "total"), integerMember(row, "tax")};
}

// What payments and notes settle of the invoice now, and what settled it on the allowance's date
// (allocations effective by then and not yet removed then). Allowances applied to the invoice are
// left out: they are counted as allowances already credited.
int64_t allocatedToInvoice(SqlExecutor& sql, int64_t invoiceId, const std::string& onDate) {
  // The explicit null test keeps plain payments in the sum, since NULL NOT IN (...) is not true in
  // SQL. An allocation without an effective date falls back to its creation day.
  const Json row = *sql.getFirstAsync(
      "SELECT coalesce(sum(CASE WHEN archived_at IS NULL THEN allocated_target_amount_minor "
      "END), 0) AS allocated_now, coalesce(sum(CASE WHEN substr(coalesce(effective_date, "
      "created_at), 1, "
      "10) <= ?1 AND (archived_at IS NULL OR substr(archived_at, 1, 10) > ?1) THEN "
      "allocated_target_amount_minor END), 0) AS allocated_then FROM payment_allocations "
      "WHERE target_kind = 'invoice' AND target_id = ?2 AND (credit_note_id IS NULL OR "
      "credit_note_id NOT IN (SELECT id FROM credit_notes "
      "WHERE credit_note_purpose = 'price_allowance'))",
      {onDate, invoiceId});
  // The larger figure wins, so removing an allocation later does not free room on an earlier date.
  // If 300 was allocated on the 5th and removed on the 20th, an allowance dated the 10th sees 0
  // now but 300 then, and 300 is used.
  return std::max(integerMember(row, "allocated_now"), integerMember(row, "allocated_then"));
}

bool hasPhysicalReturn(SqlExecutor& sql, int64_t invoiceId) {
  // A null purpose is what marks a credit note as a return here; price allowances carry their
  // purpose and do not match.
  return sql
      .getFirstAsync(
          "SELECT 1 AS found FROM credit_notes WHERE source_invoice_id = ? "
          "AND credit_note_purpose IS NULL AND docstatus = 1 AND archived_at IS NULL LIMIT 1",
          {invoiceId})
      .has_value();
}

bool taxAllowed(int64_t tax, const std::optional<std::string>& treatment) {
  // With zero tax the treatment is not looked at. With tax, an absent treatment fails, because an
  // empty optional never equals a value.
  return tax == 0 || treatment == kAuthorityCollected;
}

}  // namespace

void assertPriceAllowance(SqlExecutor& sql, const PriceAllowance& note) {
  if (!note.sourceInvoiceId)
    throw DocumentAccountingError("sourceInvoice",
                                  "A price allowance requires an original invoice");
  const std::optional<Json> invoice = sql.getFirstAsync(
      "SELECT customer_id, payment_type, currency, base_currency, exchange_rate, issued_at, "
      "total_amount_minor, tax_amount_minor, tax_treatment, docstatus, archived_at "
      "FROM invoices WHERE id = ?",
      {*note.sourceInvoiceId});
  if (!invoice || integerMember(*invoice, "docstatus") != 1 ||
      !invoice->at("archived_at").is_null())
    throw DocumentAccountingError("sourceInvoice",
                                  "A price allowance requires an original invoice");
  const std::string currency = textMember(*invoice, "currency");
  const int64_t invoiceTax = integerMember(*invoice, "tax_amount_minor");
  // The terms short-circuit in order, so the return query runs only once the cheaper comparisons
  // pass. The rate must equal the stored one exactly, with no tolerance, and the dates compare
  // correctly as text because both start with year, month and day.
  const bool eligible =
      optionalIntegerMember(*invoice, "customer_id") == note.partyId &&
      note.paymentType == "credit" && textMember(*invoice, "payment_type") == "credit" &&
      currency == textMember(*invoice, "base_currency") && note.currency == currency &&
      note.rate == invoice->at("exchange_rate").get<double>() &&
      note.issuedOn >= textMember(*invoice, "issued_at").substr(0, 10) &&
      !hasPhysicalReturn(sql, *note.sourceInvoiceId) &&
      taxAllowed(invoiceTax, optionalTextMember(*invoice, "tax_treatment")) &&
      taxAllowed(note.tax, note.taxTreatment);
  if (!eligible)
    throw DocumentAccountingError("sourceAllowance");

  const int64_t invoiceTotal = integerMember(*invoice, "total_amount_minor");
  const Credited credited = creditedAllowances(sql, *note.sourceInvoiceId, note.id);
  const int64_t allocated = allocatedToInvoice(sql, *note.sourceInvoiceId, note.issuedOn);
  // Total, tax and net are each capped. For an invoice of 1150 with tax 150, earlier allowances of
  // 230 with tax 30 and 500 allocated, the caps are 420 total, 120 tax and 800 net, so 345 with
  // tax 45 passes. The first term also rejects a zero allowance.
  const bool withinLimits =
      note.total > note.tax && note.total <= invoiceTotal - credited.total - allocated &&
      note.tax <= invoiceTax - credited.tax &&
      note.total - note.tax <= (invoiceTotal - invoiceTax) - (credited.total - credited.tax);
  if (!withinLimits)
    throw DocumentAccountingError("allowanceLimit");
}

}  // namespace kestrova::app
