// The codes and texts of payments, allocations, cash documents and currency conversions, in
// English and Arabic, kept as one table of data (payment_texts.cpp).
//
// Every refusal of the module is a PaymentError: its code is the message key the screens translate
// ("paymentEntry.invalid", "documents.cash_payment_owned", "payments.onlyOneRemainder") and its
// message the English text. Thread-safe (constant data).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"

namespace kestrova::app {

struct PaymentText {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

// Every entry of the catalogue.
std::span<const PaymentText> paymentTexts();
// The entry of a key; nullptr when the catalogue has none.
const PaymentText* findPaymentText(std::string_view key);
// The text of a key in a locale ("ar" gives Arabic, anything else English); the key itself when
// unknown.
std::string paymentText(std::string_view key, std::string_view locale = "en");

class PaymentError : public AppError {
 public:
  // The catalogue's English text of key (std::logic_error for a key missing from the catalogue).
  explicit PaymentError(std::string_view key);
};

}  // namespace kestrova::app
