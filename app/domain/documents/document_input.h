// The input of a document form, kept as JSON while the document is a draft and read into a typed
// record before every write. Members (camelCase; every one optional unless marked):
//   number, documentNumber, partyId, currency (required), baseCurrency, exchangeRate,
//   paymentType ("cash" | "credit", default credit), issuedAt (required, YYYY-MM-DD[...]),
//   dueDate, notes, locationId, destinationId, priceListId (the list that prices product lines
//   given without a price), discountAmount, taxAmount (decimal text or
//   number), classified, taxTreatment, creditNotePurpose, sourceInvoiceId, sourceBillId,
//   amendedFromId, earnedUnbilled, allowSaleShortage, cashTenders (array, at most 32),
//   cashAcceptance (object: the difference and snapshot a review of the tenders showed),
//   items (array, at most 500) of {productId, name, quantity, unitPrice, lineTotal,
//   sellingUnitId, economicPurpose, sourceInvoiceItemId, sourceBillLineOrdinal}.
// Malformed members fail DocumentError documents.errors.invalidInput naming the member; amounts
// fail MoneyError. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

inline constexpr std::size_t kMaxDocumentItems = 500;
inline constexpr std::size_t kMaxCashTenders = 32;

struct DocumentItemInput {
  std::optional<int64_t> productId;
  std::string name;
  std::string quantity = "1";            // decimal text
  std::optional<std::string> unitPrice;  // decimal text, up to 4 decimals
  std::optional<std::string> lineTotal;  // decimal text: the user typed the line total
  std::optional<int64_t> sellingUnitId;
  std::optional<std::string> economicPurpose;
  std::optional<int64_t> sourceInvoiceItemId;
  std::optional<int64_t> sourceBillLineOrdinal;
};

struct DocumentInput {
  std::optional<std::string> number;
  std::optional<std::string> documentNumber;
  std::optional<int64_t> partyId;
  std::string currency;
  std::optional<std::string> baseCurrency;
  std::optional<std::string> exchangeRate;  // decimal text
  std::string paymentType = "credit";
  std::string issuedAt;
  std::optional<std::string> dueDate;
  std::optional<std::string> notes;
  std::optional<int64_t> locationId;
  std::optional<int64_t> destinationId;
  std::optional<int64_t> priceListId;
  std::string discountAmount = "0";
  std::string taxAmount = "0";
  bool classified = false;
  std::optional<std::string> taxTreatment;
  std::optional<std::string> creditNotePurpose;
  std::optional<int64_t> sourceInvoiceId;
  std::optional<int64_t> sourceBillId;
  std::optional<int64_t> amendedFromId;
  bool earnedUnbilled = false;
  // Invoices: true lets the sale go short of stock, false refuses a short sale, none follows the
  // business setting (allow_sale_shortage).
  std::optional<bool> allowSaleShortage;
  Json cashTenders = Json::array();
  Json cashAcceptance = nullptr;
  std::vector<DocumentItemInput> items;
};

DocumentInput readDocumentInput(const Json& input);

}  // namespace kestrova::app
