#include "app/domain/ledger/invoice_revaluation.h"

#include <cstdlib>

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/ratio.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

struct RevaluedInvoice {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string currency;
  std::string baseCurrency;
  std::string issuedOn;
  int64_t totalMinor = 0;
  int64_t baseTotalMinor = 0;
};

RevaluedInvoice eligibleInvoice(TransactionContext& tx, const std::string& invoiceSyncId,
                                const std::string& date) {
  const auto row = tx.getFirstAsync(
      "SELECT id, customer_id, currency, base_currency, substr(issued_at, 1, 10) AS issued_on, "
      "total_amount_minor, total_amount_base_minor FROM invoices WHERE sync_id = ?1 AND "
      "docstatus = 1 AND cancelled_at IS NULL AND archived_at IS NULL AND payment_type = "
      "'credit' AND customer_id IS NOT NULL AND currency != base_currency AND "
      "total_amount_minor > 0 AND total_amount_base_minor > 0 AND NOT EXISTS (SELECT 1 FROM "
      "invoice_items AS item JOIN products AS product ON product.id = item.product_id WHERE "
      "item.invoice_id = invoices.id AND product.track_inventory != 0) AND NOT EXISTS (SELECT 1 "
      "FROM payment_allocations AS allocation WHERE allocation.target_kind = 'invoice' AND "
      "allocation.target_id = invoices.id AND allocation.archived_at IS NULL AND "
      "allocation.removed_by_action_sync_id IS NULL AND coalesce(allocation.effective_date, "
      "substr(allocation.created_at, 1, 10)) <= ?2) AND NOT EXISTS (SELECT 1 FROM credit_notes "
      "AS note WHERE note.source_invoice_id = invoices.id AND note.docstatus = 1 AND "
      "substr(note.issued_at, 1, 10) <= ?2) AND NOT EXISTS (SELECT 1 FROM accountant_journals "
      "WHERE purpose = 'fx_revaluation' AND invoice_id = invoices.id) AND NOT EXISTS (SELECT 1 "
      "FROM pos_sales AS sale WHERE sale.invoice_id = invoices.id AND sale.source_payload IS NOT "
      "NULL)",
      {invoiceSyncId, date});
  if (!row)
    throw JournalError("ineligibleReceivable");
  return {integerMember(*row, "id"),
          integerMember(*row, "customer_id"),
          textMember(*row, "currency"),
          textMember(*row, "base_currency"),
          textMember(*row, "issued_on"),
          integerMember(*row, "total_amount_minor"),
          integerMember(*row, "total_amount_base_minor")};
}

// The quote invoice currency -> base on the date: the exact-date rate, else the reverse one.
Json revaluationQuote(TransactionContext& tx, const RevaluedInvoice& invoice,
                      const std::string& date) {
  const char* sql =
      "SELECT sync_id, rate FROM exchange_rates WHERE rate_date = ? AND from_currency = ? AND "
      "to_currency = ? AND archived_at IS NULL ORDER BY id DESC LIMIT 1";
  if (const auto direct = tx.getFirstAsync(sql, {date, invoice.currency, invoice.baseCurrency}))
    return {{"rateSyncId", textMember(*direct, "sync_id")},
            {"day", date},
            {"value", direct->at("rate")},
            {"inverse", false}};
  if (const auto reverse = tx.getFirstAsync(sql, {date, invoice.baseCurrency, invoice.currency}))
    return {{"rateSyncId", textMember(*reverse, "sync_id")},
            {"day", date},
            {"value", reverse->at("rate")},
            {"inverse", true}};
  throw JournalError("missingRevaluationRate");
}

int64_t revaluedBase(const RevaluedInvoice& invoice, const Json& quote) {
  Ratio rate = decimalRatio(quote.at("value").get<double>());
  if (quote.at("inverse").get<bool>())
    rate = Ratio{rate.denominator, rate.numerator};
  return quantizeRatio(multiplyRatios(Ratio{invoice.totalMinor, 1}, rate),
                       postingPrecision(invoice.baseCurrency), Rounding::HalfAwayFromZero);
}

// The unrealised exchange ledger of the side, made under its template group on first use.
std::string unrealisedLedger(TransactionContext& tx, bool gain) {
  const std::string code = gain ? "unrealized_fx_gain" : "unrealized_fx_loss";
  if (tx.getFirstAsync("SELECT 1 AS found FROM accounts WHERE code = ?", {code}))
    return code;
  const auto group = tx.getFirstAsync(
      "SELECT id, category FROM accounts WHERE template_node_key = ? AND is_group = 1 LIMIT 1",
      {gain ? "fx_gains" : "fx_losses"});
  if (!group)
    throw PostingError("Missing seeded account for code " + code, "missing_account");
  const Json names =
      gain ? Json{{"en", "Unrealized foreign exchange gains"}, {"ar", "أرباح فروقات صرف غير محققة"}}
           : Json{{"en", "Unrealized foreign exchange losses"},
                  {"ar", "خسائر فروقات صرف غير محققة"}};
  tx.runAsync(
      "INSERT INTO accounts (sync_id, code, category, names, parent_account_id, is_group, "
      "normal_balance) VALUES (?, ?, ?, ?, ?, 0, ?)",
      {"accountant-journal:" + code, code, textMember(*group, "category"), canonicalJson(names),
       integerMember(*group, "id"), gain ? "credit" : "debit"});
  return code;
}

void postRevaluation(TransactionContext& tx, int64_t journalId, const Json& fact) {
  const int64_t delta = fact.at("baseDeltaMinor").get<int64_t>();
  const int64_t units = std::llabs(delta);
  const auto invoice = *tx.getFirstAsync(
      "SELECT customer_id, currency, base_currency FROM invoices WHERE sync_id = ?",
      {fact.at("invoiceSyncId")});
  PostingLine receivable;
  receivable.accountCode = "accounts_receivable";
  receivable.direction = delta > 0 ? "debit" : "credit";
  receivable.currency = textMember(invoice, "currency");
  receivable.baseCurrency = textMember(invoice, "base_currency");
  receivable.partyId = integerMember(invoice, "customer_id");
  receivable.exactUnits = ExactUnits{0, units};
  PostingLine exchange;
  exchange.accountCode = unrealisedLedger(tx, delta > 0);
  exchange.direction = delta > 0 ? "credit" : "debit";
  exchange.currency = textMember(invoice, "base_currency");
  exchange.exactUnits = ExactUnits{units, units};
  PostingSource source;
  source.sourceKind = "accountant_journal";
  source.sourceId = journalId;
  source.sourceEvent = "adjustment";
  source.effectiveAt = fact.at("effectiveOn").get<std::string>();
  source.description = fact.at("reason").get<std::string>();
  source.purpose = "fx_revaluation";
  replacePosting(tx, source, {receivable, exchange});
}

}  // namespace

AccountantJournal postInvoiceRevaluation(TransactionContext& tx,
                                         const InvoiceRevaluationInput& input,
                                         const DomainServices& services) {
  requirePermission(services, kAccountantJournalResource, "submit");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const std::string syncId(trimAscii(input.syncId));
    const std::string reason(trimAscii(input.reason));
    if (syncId.empty())
      throw JournalError("retryChanged");
    if (reason.empty() || reason.size() > 500)
      throw JournalError("reasonRequired");
    assertBusinessDate(input.effectiveOn);
    if (const auto existing = findAccountantJournal(scoped, syncId)) {
      if (existing->purpose == "fx_revaluation" &&
          existing->fact.at("invoiceSyncId") == input.invoiceSyncId &&
          existing->fact.at("effectiveOn") == input.effectiveOn &&
          existing->fact.at("reason") == reason)
        return *existing;
      throw JournalError("retryChanged");
    }
    const RevaluedInvoice invoice = eligibleInvoice(scoped, input.invoiceSyncId, input.effectiveOn);
    if (input.effectiveOn < invoice.issuedOn)
      throw JournalError("backdatedRevaluation");
    const Json quote = revaluationQuote(scoped, invoice, input.effectiveOn);
    const int64_t delta = revaluedBase(invoice, quote) - invoice.baseTotalMinor;
    if (delta == 0)
      throw JournalError("noRevaluationDifference");
    const Json fact = {{"version", kAccountantJournalFactVersion},
                       {"syncId", syncId},
                       {"purpose", "fx_revaluation"},
                       {"effectiveOn", input.effectiveOn},
                       {"reason", reason},
                       {"currency", invoice.baseCurrency},
                       {"invoiceSyncId", input.invoiceSyncId},
                       {"quote", quote},
                       {"baseDeltaMinor", delta}};
    const int64_t id = scoped
                           .runAsync(
                               "INSERT INTO accountant_journals (sync_id, effective_on, purpose, "
                               "fact_json, invoice_id, base_delta_minor) VALUES (?, ?, "
                               "'fx_revaluation', ?, ?, ?)",
                               {syncId, input.effectiveOn, canonicalJson(fact), invoice.id, delta})
                           .lastInsertRowId;
    postRevaluation(scoped, id, fact);
    if (services.audit != nullptr)
      services.audit->record(
          scoped, {"accountant-journals", "create", syncId, Json{{"purpose", "fx_revaluation"}}});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "accountant-journals", syncId);
    return *findAccountantJournal(scoped, syncId);
  });
}

void repostInvoiceRevaluation(TransactionContext& tx, int64_t journalId) {
  const auto row =
      tx.getFirstAsync("SELECT fact_json FROM accountant_journals WHERE id = ?", {journalId});
  if (!row)
    throw PostingError("Accountant journal " + std::to_string(journalId) + " not found",
                       "not_found");
  postRevaluation(tx, journalId, Json::parse(textMember(*row, "fact_json")));
}

}  // namespace kestrova::app
