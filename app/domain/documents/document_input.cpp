#include "app/domain/documents/document_input.h"

#include "app/domain/documents/document_errors.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

[[noreturn]] void invalid(const std::string& member, const std::string& why) {
  throw DocumentError("documents.errors.invalidInput",
                      "Check the document fields: " + member + " " + why);
}

std::optional<std::string> optionalText(const Json& object, const std::string& name) {
  const Json* value = presentMember(object, name);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_string())
    invalid(name, "must be text");
  return value->get<std::string>();
}

std::optional<int64_t> optionalId(const Json& object, const std::string& name) {
  const Json* value = presentMember(object, name);
  if (value == nullptr)
    return std::nullopt;
  // Both tests are needed: 2.5 and "7" fail the first, 0 and -3 the second. An unsigned value past
  // the int64_t range converts to a negative one and is refused too.
  if (!value->is_number_integer() || value->get<int64_t>() <= 0)
    invalid(name, "must be a positive integer id");
  return value->get<int64_t>();
}

// A decimal given as text or as a finite number (kept as its shortest text).
std::optional<std::string> optionalDecimal(const Json& object, const std::string& name) {
  const Json* value = presentMember(object, name);
  if (value == nullptr)
    return std::nullopt;
  if (value->is_string())
    return value->get<std::string>();
  // Integers are tested before floats and both become text, so 5 gives "5" and 12.5 gives "12.5",
  // and later code handles one form only.
  if (value->is_number_integer())
    return std::to_string(value->get<int64_t>());
  if (value->is_number_float())
    return value->dump();
  invalid(name, "must be a decimal number");
}

std::optional<bool> presentFlag(const Json& object, const std::string& name) {
  const Json* value = presentMember(object, name);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_boolean())
    invalid(name, "must be true or false");
  return value->get<bool>();
}

bool optionalFlag(const Json& object, const std::string& name) {
  return presentFlag(object, name).value_or(false);
}

DocumentItemInput readItem(const Json& item) {
  if (!item.is_object())
    invalid("items", "must be objects");
  DocumentItemInput line;
  line.productId = optionalId(item, "productId");
  line.name = optionalText(item, "name").value_or("");
  // The default covers an absent quantity only: given text, even empty, is kept as it is. The
  // price and total stay nullopt when absent, so "not given" remains distinct from "0".
  line.quantity = optionalDecimal(item, "quantity").value_or("1");
  line.unitPrice = optionalDecimal(item, "unitPrice");
  line.lineTotal = optionalDecimal(item, "lineTotal");
  line.sellingUnitId = optionalId(item, "sellingUnitId");
  line.economicPurpose = optionalText(item, "economicPurpose");
  line.sourceInvoiceItemId = optionalId(item, "sourceInvoiceItemId");
  const Json* ordinal = presentMember(item, "sourceBillLineOrdinal");
  // Read by hand because optionalId refuses 0, and here 0 is the first position.
  if (ordinal != nullptr) {
    if (!ordinal->is_number_integer() || ordinal->get<int64_t>() < 0)
      invalid("sourceBillLineOrdinal", "must be a position from 0");
    line.sourceBillLineOrdinal = ordinal->get<int64_t>();
  }
  return line;
}

}  // namespace

DocumentInput readDocumentInput(const Json& input) {
  if (!input.is_object())
    invalid("input", "must be an object");
  DocumentInput document;
  document.number = optionalText(input, "number");
  document.documentNumber = optionalText(input, "documentNumber");
  document.partyId = optionalId(input, "partyId");
  document.currency = optionalText(input, "currency").value_or("");
  if (document.currency.empty())
    invalid("currency", "is required");
  document.baseCurrency = optionalText(input, "baseCurrency");
  document.exchangeRate = optionalDecimal(input, "exchangeRate");
  document.paymentType = optionalText(input, "paymentType").value_or("credit");
  if (document.paymentType != "cash" && document.paymentType != "credit")
    invalid("paymentType", "must be cash or credit");
  document.issuedAt = optionalText(input, "issuedAt").value_or("");
  if (document.issuedAt.size() < 10)
    invalid("issuedAt", "is required");
  document.dueDate = optionalText(input, "dueDate");
  document.notes = optionalText(input, "notes");
  document.locationId = optionalId(input, "locationId");
  document.destinationId = optionalId(input, "destinationId");
  document.priceListId = optionalId(input, "priceListId");
  document.discountAmount = optionalDecimal(input, "discountAmount").value_or("0");
  document.taxAmount = optionalDecimal(input, "taxAmount").value_or("0");
  document.classified = optionalFlag(input, "classified");
  document.taxTreatment = optionalText(input, "taxTreatment");
  document.creditNotePurpose = optionalText(input, "creditNotePurpose");
  document.sourceInvoiceId = optionalId(input, "sourceInvoiceId");
  document.sourceBillId = optionalId(input, "sourceBillId");
  document.amendedFromId = optionalId(input, "amendedFromId");
  document.earnedUnbilled = optionalFlag(input, "earnedUnbilled");
  document.allowSaleShortage = presentFlag(input, "allowSaleShortage");
  if (const Json* tenders = presentMember(input, "cashTenders")) {
    if (!tenders->is_array() || tenders->size() > kMaxCashTenders)
      invalid("cashTenders", "must be a list of at most 32 rows");
    document.cashTenders = *tenders;
  }
  if (const Json* acceptance = presentMember(input, "cashAcceptance")) {
    if (!acceptance->is_object())
      invalid("cashAcceptance", "must be the difference and snapshot of a review");
    document.cashAcceptance = *acceptance;
  }
  const Json* items = presentMember(input, "items");
  if (items != nullptr) {
    if (!items->is_array() || items->size() > kMaxDocumentItems)
      invalid("items", "must be a list of at most 500 lines");
    for (const Json& item : *items)
      document.items.push_back(readItem(item));
  }
  return document;
}

}  // namespace kestrova::app
