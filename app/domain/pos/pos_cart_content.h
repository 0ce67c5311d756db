// The content of a point-of-sale cart and its arithmetic (pure, thread-safe).
//
// Content: {currency (three letters), customerSyncId (text or null for a walk-in sale), optional
// priceListSyncId, note (text), lines: at most 500 of {lineId (unique text), productSyncId,
// unitSyncId, quantity (> 0), unitPriceMinor (≥ 0), discountMinor (≥ 0)}}. Money is in
// ten-thousandths; a line's amount is unit price × quantity at the currency's posting precision.
// Malformed content fails pos.checkout_invalid_content.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace kestrova::app {

inline constexpr size_t kMaxPosCartLines = 500;

// The content checked and normalised (currency upper-cased, note and customer defaulted).
Json validatePosCartContent(const Json& content);
// An empty cart in that currency.
Json emptyPosCartContent(const std::string& currency);

int64_t posCartLineAmount(const Json& line, const std::string& currency);
// Σ line amounts.
int64_t posCartSubtotal(const Json& content);
// Σ line discounts.
int64_t posCartDiscount(const Json& content);
// subtotal − discount.
int64_t posCartTotal(const Json& content);

// The content with a cart discount spread over its lines in posting steps: each line gets
// floor(D × line ÷ subtotal) steps, the steps still missing go one each to the largest
// remainders (ties by ascending lineId); with a zero subtotal or discount the whole discount goes
// on the first line. The discount must be a non-negative multiple of the currency's posting step
// and not above the subtotal (pos.checkout_invalid_discount).
Json withPosCartDiscount(const Json& content, int64_t discountMinor);

}  // namespace kestrova::app
