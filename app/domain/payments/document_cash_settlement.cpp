#include "app/domain/payments/document_cash_settlement.h"

#include <optional>
#include <string>

#include "app/domain/money/exchange_quote.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_text.h"
#include "app/domain/payments/payment_texts.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

// Missing and null both give nullptr, so callers can apply a default; another type is an error.
// The pointer refers into the row and is valid only while the row lives unchanged.
const std::string* optionalText(const Json& row, const char* name) {
  const auto member = row.find(name);
  if (member == row.end() || member->is_null())
    return nullptr;
  if (!member->is_string())
    throw PaymentError("paymentEntry.invalid");
  return &member->get_ref<const std::string&>();
}

CashTender tenderFromJson(const Json& row, const CashSettlementRequest& request) {
  if (!row.is_object())
    throw PaymentError("paymentEntry.invalid");
  CashTender tender;
  const std::string* currency = optionalText(row, "currency");
  tender.currency = currency != nullptr ? *currency : request.currency;
  const std::string* amount = optionalText(row, "amount");
  if (amount == nullptr)
    throw PaymentError("paymentEntry.invalid");
  tender.amountUnits = parseMoneyAmount(*amount, tender.currency).units;
  if (const std::string* rate = optionalText(row, "rate"))
    tender.rate = *rate;
  else if (tender.currency == request.currency)
    tender.rate = request.currency == request.baseCurrency ? std::string("1")
                                                           : formatJsNumber(request.exchangeRate);
  if (const std::string* method = optionalText(row, "method"))
    tender.method = *method;
  if (const auto account = row.find("moneyAccountId");
      account != row.end() && !account->is_null()) {
    if (!account->is_number_integer())
      throw PaymentError("paymentEntry.invalid");
    tender.moneyAccountId = account->get<int64_t>();
  }
  if (const auto quote = row.find("quote"); quote != row.end())
    tender.quote = exchangeQuoteFromJson(*quote);
  if (const auto remainder = row.find("settlesRemainder");
      remainder != row.end() && !remainder->is_null()) {
    if (!remainder->is_boolean())
      throw PaymentError("paymentEntry.invalid");
    tender.settlesRemainder = remainder->get<bool>();
  }
  return tender;
}

// The acceptance a draft carries, as its review gave it; a malformed one is refused.
std::optional<SettlementAcceptance> acceptanceFromJson(const Json& value) {
  if (value.is_null())
    return std::nullopt;
  // Looking up a member in a non-object yields end(), so these lookups may precede the is_object
  // test.
  const auto difference = value.find("difference");
  const auto snapshot = value.find("snapshot");
  if (!value.is_object() || difference == value.end() || !difference->is_number_integer() ||
      snapshot == value.end() || !snapshot->is_string())
    throw PaymentError("paymentEntry.invalid");
  return SettlementAcceptance{difference->get<int64_t>(), snapshot->get<std::string>()};
}

}  // namespace

std::vector<CashTender> cashTendersFromJson(const Json& rows,
                                            const CashSettlementRequest& request) {
  // Null, like an empty array, gives no tenders, which settleCashDocument takes as one cash tender
  // for the whole total. Row order is kept because only the last row may settle the remainder.
  if (rows.is_null())
    return {};
  if (!rows.is_array())
    throw PaymentError("paymentEntry.invalid");
  std::vector<CashTender> tenders;
  tenders.reserve(rows.size());
  for (const Json& row : rows)
    tenders.push_back(tenderFromJson(row, request));
  return tenders;
}

// Acceptance, permission and tenders are all checked before settleCashDocument runs, so a
// malformed draft fails before earlier payments are voided.
void PaymentDocumentSettlement::settle(TransactionContext& tx,
                                       const CashSettlementRequest& request) {
  const std::optional<SettlementAcceptance> acceptance = acceptanceFromJson(request.acceptance);
  // Accepting a difference is an allocation decision, as it is on a submitted document.
  if (acceptance)
    requirePermission(services_, "treasury.payments", "allocate");
  settleCashDocument(tx, request.sourceKind, request.documentId,
                     cashTendersFromJson(request.tenders, request), services_, acceptance);
}

bool PaymentDocumentSettlement::isSettled(TransactionContext& tx, std::string_view sourceKind,
                                          int64_t documentId) {
  // A source that is not a submitted cash document has no settlement and so counts as unsettled,
  // just like an incomplete one.
  const auto settlement = readCashSettlement(tx, std::string(sourceKind), documentId);
  return settlement && settlement->complete;
}

void PaymentDocumentSettlement::release(TransactionContext& tx, std::string_view sourceKind,
                                        int64_t documentId) {
  releaseCashDocumentPayments(tx, std::string(sourceKind), documentId, services_);
}

}  // namespace kestrova::app
