// How numbers, money and dates read on a receipt or label, whatever the screen's locale.
//
// Amounts are safe integers of storage units (1.00 = 10000); they print with US-English grouping
// and Latin digits, with at least the currency's fraction digits and at most four, and a fraction
// of nothing but zeros is dropped ("2", "1.50", "1.500"). Quantities print with up to 15 fraction
// digits. The date line is "YYYY-MM-DD HH:MM" in the document's time zone. Pure and thread-safe;
// a value that cannot be printed throws PrintingError("printing.invalid_document").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app {

// Largest magnitude of a safe integer (2^53 - 1).
inline constexpr int64_t kMaxSafeInteger = 9'007'199'254'740'991;

std::string formatReceiptAmount(int64_t storageMinor, int fractionDigits);
// The amount for the currency's precision, a space and the currency's symbol in the locale.
std::string formatReceiptMoney(int64_t storageMinor, std::string_view currency,
                               std::string_view locale);
// The currency's symbol as the locale writes it (its code when it is not a supported currency).
std::string currencySymbol(std::string_view currency, std::string_view locale);
// Fraction digits of a supported currency; two for any other.
int receiptFractionDigits(std::string_view currency);

std::string formatReceiptQuantity(double quantity);

// An ISO-8601 instant ("2027-01-05T09:30:00.000Z", or with an offset) as local time of the IANA
// zone: "2027-01-05 12:30".
std::string formatReceiptDate(std::string_view instant, std::string_view timeZone);

}  // namespace kestrova::app
