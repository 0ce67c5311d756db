// The print document of a point-of-sale receipt: a frozen snapshot of a sale, refund, draft sale or
// test page, stored with the print attempt so that a reprint months later shows exactly what was
// sold.
//
// readPosPrintDocument checks a document that comes back from storage or from a caller: every
// member of the right type, at most 500 items, money as safe integers of storage units
// (1.00 = 10000), finite quantities, and for a draft each line's net equal to its price times its
// quantity (at the currency's precision) less its discount, with the lines adding up to the total.
// Anything else throws PrintingError("printing.invalid_document"). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

inline constexpr size_t kMaxPrintItems = 500;

struct PrintItem {
  std::string name;
  std::string unit;
  double quantity = 0;
  int64_t unitPriceMinor = 0;
  int64_t discountMinor = 0;
  int64_t netMinor = 0;
};

// An exchange rate a foreign sale or tender was converted at: one unit of `from` costs `value`
// units of `to`, in the direction and decimal text of the stored rate. Codes are three upper-case
// letters; the value is an unsigned decimal (an exponent allowed), at most 40 characters.
struct PrintRate {
  std::string from;
  std::string to;
  std::string value;
};

struct PrintTender {
  std::string accountName;
  std::string kind;  // "received", "change" or "refund"
  std::string currency;
  int64_t minor = 0;
  std::optional<PrintRate> rate;  // a tender in another currency than the document's
};

struct PosPrintDocument {
  std::string kind;  // "sale", "refund", "draft" or "test"
  std::string receiptId;
  std::string registerSyncId;
  std::string reference;
  std::optional<std::string> originalReference;
  std::string completedAt;
  std::string locale = "en";
  std::string timeZone = "UTC";
  std::string currency;
  std::string registerName;
  std::string header;
  std::string footer;
  std::string customerName;
  std::string note;
  std::vector<PrintItem> items;
  int64_t totalMinor = 0;
  std::optional<int64_t> paymentDifferenceMinor;
  std::optional<PrintRate> saleRate;  // a sale in another currency than the business's
  std::optional<int64_t> remainingMinor;
  std::vector<PrintTender> tenders;
  std::optional<std::string> businessLogoDataUri;
};

PosPrintDocument readPosPrintDocument(const Json& document);
Json posPrintDocumentToJson(const PosPrintDocument& document);

}  // namespace kestrova::app
