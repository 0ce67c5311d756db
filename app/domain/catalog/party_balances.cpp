/*
 * Sums a party's journal lines into signed balances and renders them as JSON.
 * readPartyStatementBalance does the ledger query and fills a PartyStatementBalance;
 * canAddOpeningBalance and partyBalanceJson then work on that struct alone, without touching the
 * database. readInvoiceCustomerDetails chains these steps, going from an invoice to its customer
 * and, on request, to that customer's balance. Amounts stay integers in storage units until the
 * JSON step turns them into decimal strings.
 */
#include "app/domain/catalog/party_balances.h"

#include <cstdlib>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/money/money.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// The ledgers of a party statement: receivable and payable by posting role, the unbilled and
// advance ledgers by their template node.
constexpr const char* kBalanceSql =
    "SELECT line.currency, COALESCE(SUM(CASE line.direction WHEN 'debit' THEN line.amount_minor "
    "ELSE -line.amount_minor END), 0) AS balance, COALESCE(SUM(CASE line.direction WHEN 'debit' "
    "THEN line.base_amount_minor ELSE -line.base_amount_minor END), 0) AS base_balance FROM "
    "journal_lines AS line JOIN accounts AS account ON account.id = line.account_id WHERE "
    "line.party_id = ? AND line.base_currency = ? AND (account.posting_role IN "
    "('accounts_receivable', 'accounts_payable') OR account.template_node_key IN "
    "('unbilled_receivables', 'supplier_advances', 'customer_advances')) GROUP BY line.currency "
    "ORDER BY line.currency";

std::string decimal(int64_t units, const std::string& currency) {
  return moneyToDecimalString(moneyFromUnits(units, currency));
}

}  // namespace

PartyStatementBalance readPartyStatementBalance(TransactionContext& tx, int64_t partyId) {
  PartyStatementBalance balance;
  // Must be read before the query, which filters on it: a line recorded against another base
  // currency is left out of both sums.
  balance.baseCurrency = applicationCurrency(tx);
  for (const Json& row : tx.getAllAsync(kBalanceSql, {partyId, balance.baseCurrency})) {
    PartyCurrencyBalance currency{rows::text(row, "currency"), rows::integer(row, "balance"),
                                  rows::integer(row, "base_balance")};
    // Base amounts share one currency, so they can be added across rows; the per-currency balances
    // cannot. A debit of 500 and a credit of 200 in one currency arrive here as a single row of
    // 300.
    balance.baseBalanceMinor += currency.baseBalanceMinor;
    balance.currencies.push_back(std::move(currency));
  }
  // A separate probe without the ledger and base currency filters: a party posted only to other
  // accounts has no currency rows, yet still counts as having journal lines.
  balance.hasJournalLines =
      tx.getFirstAsync("SELECT 1 AS named FROM journal_lines WHERE party_id = ? LIMIT 1", {partyId})
          .has_value();
  return balance;
}

// For a balance filled by readPartyStatementBalance the flag already decides, since a nonzero sum
// needs a line. The amount checks matter for a struct filled in another way, where +100 and -100
// in two currencies could cancel out in the base total.
bool canAddOpeningBalance(const PartyStatementBalance& balance) {
  if (balance.hasJournalLines || balance.baseBalanceMinor != 0)
    return false;
  for (const PartyCurrencyBalance& currency : balance.currencies) {
    if (currency.balanceMinor != 0)
      return false;
  }
  return true;
}

Json partyBalanceJson(PartyRole role, const PartyStatementBalance& balance) {
  // Zero falls on the "owes me" side. A vendor at -2500 units gets i_owe_vendor, with balance
  // keeping the sign and balanceAmount formatted from 2500.
  const bool owesMe = balance.baseBalanceMinor >= 0;
  const char* type = role == PartyRole::Customer ? (owesMe ? "customer_owes_me" : "i_owe_customer")
                                                 : (owesMe ? "vendor_owes_me" : "i_owe_vendor");
  Json currencies = Json::array();
  for (const PartyCurrencyBalance& currency : balance.currencies) {
    currencies.push_back(
        {{"currency", currency.currency},
         {"balance", decimal(currency.balanceMinor, currency.currency)},
         {"baseBalance", decimal(currency.baseBalanceMinor, balance.baseCurrency)}});
  }
  return {{"balance", decimal(balance.baseBalanceMinor, balance.baseCurrency)},
          {"balanceAmount", decimal(std::llabs(balance.baseBalanceMinor), balance.baseCurrency)},
          {"balanceType", type},
          {"currency", balance.baseCurrency},
          {"balances", std::move(currencies)},
          {"canAddOpeningBalance", canAddOpeningBalance(balance)}};
}

std::optional<Json> readInvoiceCustomerDetails(TransactionContext& tx, int64_t invoiceId,
                                               bool withBalances) {
  const auto row = tx.getFirstAsync(
      "SELECT party.id, party.name, party.phone FROM invoices AS invoice JOIN parties AS party ON "
      "party.id = invoice.customer_id WHERE invoice.id = ?",
      {invoiceId});
  // The inner join yields no row both for an unknown invoice and for one without a matching
  // customer, so callers cannot tell the two apart.
  if (!row)
    return std::nullopt;
  const int64_t customerId = rows::integer(*row, "id");
  Json details = {
      {"customerId", customerId}, {"name", rows::text(*row, "name")}, {"phone", row->at("phone")}};
  if (withBalances)
    details["balances"] =
        partyBalanceJson(PartyRole::Customer, readPartyStatementBalance(tx, customerId));
  return details;
}

}  // namespace kestrova::app
