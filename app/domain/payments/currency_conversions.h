// Currency conversions: money moved from one money account to another in another currency, with
// an optional fee in the source currency, and their journal (source currency_conversion, event
// conversion, "Currency conversion <id>"): Dr destination at its base value, Dr
// currency_conversion_fee for the fee's base ("Currency conversion fee"), Cr source for source +
// fee at its carrying base + fee base, then the realised exchange line (destination base −
// carrying base; none when they are equal).
//
// The carrying base of the source is the source account's average base per unit over its posted
// lines; the given source rate when the account holds no positive balance. Functions take the
// caller's transaction (safe from its thread only) and write in a savepoint. Failures:
// PaymentError (conversions.invalid, conversions.notFound, conversions.requiredPosting,
// paymentEntry.invalid), CurrencySettingsError settings_changed (another base currency),
// ExchangeRateError "Exchange rate must be greater than 0" (a rate neither given nor on file),
// PermissionDeniedError, posting refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct CurrencyConversionInput {
  int64_t fromMoneyAccountId = 0;
  int64_t toMoneyAccountId = 0;
  int64_t sourceUnits = 0;       // source currency, > 0
  int64_t destinationUnits = 0;  // destination currency, > 0
  int64_t feeUnits = 0;          // source currency, >= 0
  std::string baseCurrency;      // empty: the business's base currency; any other is refused
  // Decimal texts. Without one, the rate on file for the conversion's day is taken (the source
  // rate only when it is needed: the source account holds no carrying balance).
  std::optional<std::string> sourceRate;       // source → base, used without a carrying balance
  std::optional<std::string> destinationRate;  // destination → base
  std::string convertedAt;
  std::optional<std::string> notes;
  int docstatus = 1;
};

struct CurrencyConversion {
  int64_t id = 0;
  std::string syncId;
  int64_t fromMoneyAccountId = 0;
  int64_t toMoneyAccountId = 0;
  int64_t sourceUnits = 0;
  std::string sourceCurrency;
  std::string baseCurrency;
  int64_t sourceBaseCarryingUnits = 0;
  int64_t destinationUnits = 0;
  std::string destinationCurrency;
  int64_t destinationBaseUnits = 0;
  int64_t feeUnits = 0;
  std::optional<std::string> feeCurrency;
  int64_t feeBaseUnits = 0;
  int64_t fxGainLossBaseUnits = 0;
  std::string convertedAt;
  std::optional<std::string> notes;
  std::optional<std::string> archivedAt;
  int docstatus = 1;
};

// Permission treasury.currency_conversions.submit. Posts the journal when submitted.
CurrencyConversion createCurrencyConversion(TransactionContext& tx,
                                            const CurrencyConversionInput& input,
                                            const DomainServices& services);
std::optional<CurrencyConversion> findCurrencyConversion(TransactionContext& tx, int64_t id);
std::vector<CurrencyConversion> listCurrencyConversions(TransactionContext& tx, int64_t page);

// Posts (or removes) the conversion's journal. A missing, draft, terminal or archived conversion
// posts nothing, or fails conversions.requiredPosting when required.
void postCurrencyConversionJournal(TransactionContext& tx, int64_t id, bool required);

}  // namespace kestrova::app
