// What a party owes or is owed, read from its postings as its statement of account reads them: the
// party's lines on the receivable, payable, unbilled-receivables and the two advance ledgers,
// debit minus credit, per currency and in the business currency. Positive: the party owes the
// business. Reads inside the caller's transaction; never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/catalog/parties.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct PartyCurrencyBalance {
  std::string currency;
  int64_t balanceMinor = 0;      // in the currency, storage units
  int64_t baseBalanceMinor = 0;  // in the business currency
};

struct PartyStatementBalance {
  std::string baseCurrency;
  int64_t baseBalanceMinor = 0;                  // the sum over every currency
  std::vector<PartyCurrencyBalance> currencies;  // ordered by currency; zero balances included
  bool hasJournalLines = false;                  // any journal line, on any ledger, names the party
};

PartyStatementBalance readPartyStatementBalance(TransactionContext& tx, int64_t partyId);

// Opening balances may be added while the balance is zero in every currency and no journal line
// names the party.
bool canAddOpeningBalance(const PartyStatementBalance& balance);

// The balance as a party record shows it: balance (signed decimal, business currency),
// balanceAmount (its absolute value), balanceType (customer_owes_me / i_owe_customer,
// vendor_owes_me / i_owe_vendor by sign), currency, balances [{currency, balance, baseBalance}] and
// canAddOpeningBalance.
Json partyBalanceJson(PartyRole role, const PartyStatementBalance& balance);

// The customer of an invoice as its printouts show it: customerId, name and phone, and with
// balances the customer's statement balance (partyBalanceJson); nullopt when the invoice does not
// exist or has no customer.
std::optional<Json> readInvoiceCustomerDetails(TransactionContext& tx, int64_t invoiceId,
                                               bool withBalances);

}  // namespace kestrova::app
