// The fixed words a receipt prints ("Total", "Change", ...), in English and Arabic.
//
// A receipt speaks the language of its document, not of the screen that printed it: a reprint in
// another session prints the same words. Pure data.
#pragma once

#include <string_view>

namespace kestrova::app {

struct ReceiptLabels {
  std::string_view sale;
  std::string_view refund;
  std::string_view draft;
  std::string_view test;
  std::string_view original;
  std::string_view subtotal;
  std::string_view total;
  std::string_view received;
  std::string_view planned;
  std::string_view remaining;
  std::string_view change;
  std::string_view discount;
  std::string_view item;
  std::string_view quantity;
  std::string_view unitPrice;
  std::string_view paymentDifference;
  std::string_view exchangeRate;
  std::string_view refunded;
  std::string_view connectionTest;
  std::string_view copy;
};

// Arabic labels for Arabic language tags ("ar", "ar-SA"), English for every other locale.
const ReceiptLabels& receiptLabels(std::string_view locale);

}  // namespace kestrova::app
