// The settlement of a submitted cash document, as the payments module reports it to the posting
// engine. A cash invoice, bill, credit note or debit note posts no lines while its settlement is
// incomplete; once complete its receivable or payable lines give way to one line per settling
// payment on the payment's money account. The engine owns that rewrite; this interface only
// reads the settlement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct CashSettlementPayment {
  std::string accountCode;  // cash_on_hand, bank_account or wallet_account
  int64_t moneyAccountId = 0;
  int64_t amountUnits = 0;  // payment currency, storage units, > 0
  std::string currency;
  int64_t baseUnits = 0;  // base currency, storage units
  std::string baseCurrency;
  double exchangeRate = 1;
  // Realised base difference of this payment against the document (storage units; > 0 a gain).
  int64_t realizedBaseDifference = 0;
  std::optional<std::string> description;
};

struct CashSettlement {
  bool complete = false;
  std::vector<CashSettlementPayment> payments;
  // Settlement rounding in base storage units (> 0 credited, < 0 debited); 0 posts nothing.
  int64_t roundingBaseUnits = 0;
  std::string baseCurrency;
};

class CashDocumentSettlements {
 public:
  virtual ~CashDocumentSettlements() = default;
  // The settlement when the source is a submitted cash document, else nothing.
  virtual std::optional<CashSettlement> settlementOf(TransactionContext& tx,
                                                     std::string_view sourceKind,
                                                     int64_t sourceId) = 0;
};

}  // namespace kestrova::app
