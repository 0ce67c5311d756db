#include "app/domain/pos/pos_cart_content.h"

#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

constexpr int64_t kMaxSafeInteger = 9007199254740991;

[[noreturn]] void invalid() {
  throw PosOperationError("checkout_invalid_content");
}

bool isSafeCount(const Json& value) {
  return (value.is_number_integer() || value.is_number_unsigned()) && value.get<int64_t>() >= 0 &&
         value.get<int64_t>() <= kMaxSafeInteger;
}

std::string requiredText(const Json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
    invalid();
  return found->get<std::string>();
}

Json validLine(const Json& line, const std::string& currency) {
  if (!line.is_object())
    invalid();
  Json checked = {{"lineId", requiredText(line, "lineId")},
                  {"productSyncId", requiredText(line, "productSyncId")},
                  {"unitSyncId", requiredText(line, "unitSyncId")}};
  const auto quantity = line.find("quantity");
  if (quantity == line.end() || !quantity->is_number() || !std::isfinite(quantity->get<double>()) ||
      quantity->get<double>() <= 0)
    invalid();
  checked["quantity"] = *quantity;
  for (const char* member : {"unitPriceMinor", "discountMinor"}) {
    const auto found = line.find(member);
    if (found == line.end() ? std::string(member) == "unitPriceMinor" : !isSafeCount(*found))
      invalid();
    checked[member] = found == line.end() ? Json(0) : *found;
  }
  try {
    posCartLineAmount(checked, currency);
  } catch (const MoneyError&) {
    invalid();
  }
  return checked;
}

int64_t postingStep(const std::string& currency) {
  int64_t step = 1;
  for (int digit = postingPrecision(currency); digit < kMoneyStorageDecimals; ++digit)
    step *= 10;
  return step;
}

}  // namespace

Json validatePosCartContent(const Json& content) {
  if (!content.is_object())
    invalid();
  const auto currencyMember = content.find("currency");
  if (currencyMember == content.end() || !currencyMember->is_string())
    invalid();
  std::string currency = currencyMember->get<std::string>();
  std::transform(currency.begin(), currency.end(), currency.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!isSupportedCurrency(currency))
    invalid();
  Json checked = {{"currency", currency}, {"customerSyncId", nullptr}, {"note", ""}};
  if (const auto customer = content.find("customerSyncId");
      customer != content.end() && !customer->is_null()) {
    if (!customer->is_string() || customer->get<std::string>().empty())
      invalid();
    checked["customerSyncId"] = *customer;
  }
  if (const auto list = content.find("priceListSyncId");
      list != content.end() && !list->is_null()) {
    if (!list->is_string() || list->get<std::string>().empty())
      invalid();
    checked["priceListSyncId"] = *list;
  }
  if (const auto note = content.find("note"); note != content.end() && !note->is_null()) {
    if (!note->is_string())
      invalid();
    checked["note"] = *note;
  }
  Json lines = Json::array();
  if (const auto given = content.find("lines"); given != content.end()) {
    if (!given->is_array() || given->size() > kMaxPosCartLines)
      invalid();
    std::set<std::string> ids;
    for (const Json& line : *given) {
      Json valid = validLine(line, currency);
      if (!ids.insert(valid["lineId"].get<std::string>()).second)
        invalid();
      lines.push_back(std::move(valid));
    }
  }
  checked["lines"] = std::move(lines);
  return checked;
}

Json emptyPosCartContent(const std::string& currency) {
  return validatePosCartContent({{"currency", currency}});
}

int64_t posCartLineAmount(const Json& line, const std::string& currency) {
  return multiplyMoneyByQuantity(moneyFromUnits(line.at("unitPriceMinor").get<int64_t>(), currency),
                                 line.at("quantity").get<double>(), postingPrecision(currency))
      .units;
}

int64_t posCartSubtotal(const Json& content) {
  const std::string currency = content.at("currency").get<std::string>();
  std::vector<int64_t> amounts;
  for (const Json& line : content.at("lines"))
    amounts.push_back(posCartLineAmount(line, currency));
  return sumMinorUnits(amounts);
}

int64_t posCartDiscount(const Json& content) {
  std::vector<int64_t> discounts;
  for (const Json& line : content.at("lines"))
    discounts.push_back(line.value("discountMinor", int64_t{0}));
  return sumMinorUnits(discounts);
}

int64_t posCartTotal(const Json& content) {
  return sumMinorUnits({posCartSubtotal(content), -posCartDiscount(content)});
}

Json withPosCartDiscount(const Json& content, int64_t discountMinor) {
  Json result = validatePosCartContent(content);
  const std::string currency = result["currency"].get<std::string>();
  const int64_t step = postingStep(currency);
  const int64_t subtotal = posCartSubtotal(result);
  if (discountMinor < 0 || discountMinor % step != 0 || discountMinor > subtotal)
    throw PosOperationError("checkout_invalid_discount");
  Json& lines = result["lines"];
  if (lines.empty())
    return result;
  for (Json& line : lines)
    line["discountMinor"] = 0;
  if (subtotal == 0 || discountMinor == 0) {
    lines[0]["discountMinor"] = discountMinor;
    return result;
  }
  const mpz_class steps(static_cast<long>(discountMinor / step));
  const mpz_class total(static_cast<long>(subtotal));
  std::vector<mpz_class> remainders(lines.size());
  std::vector<int64_t> shares(lines.size());
  int64_t handed = 0;
  for (size_t index = 0; index < lines.size(); ++index) {
    const mpz_class weighted =
        steps * mpz_class(static_cast<long>(posCartLineAmount(lines[index], currency)));
    mpz_class share;
    mpz_fdiv_qr(share.get_mpz_t(), remainders[index].get_mpz_t(), weighted.get_mpz_t(),
                total.get_mpz_t());
    shares[index] = share.get_si();
    handed += shares[index];
  }
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t left, size_t right) {
    if (remainders[left] != remainders[right])
      return remainders[left] > remainders[right];
    return lines[left]["lineId"].get<std::string>() < lines[right]["lineId"].get<std::string>();
  });
  for (size_t index = 0; handed < steps.get_si(); ++index, ++handed)
    ++shares[order[index % order.size()]];
  for (size_t index = 0; index < lines.size(); ++index)
    lines[index]["discountMinor"] = shares[index] * step;
  return result;
}

}  // namespace kestrova::app
