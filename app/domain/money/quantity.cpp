#include "app/domain/money/quantity.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// Exponents beyond this are no quantity anyone types; refusing them bounds the work.
constexpr long kMaxQuantityExponent = 400;

[[noreturn]] void invalidQuantity() {
  throw MoneyError(MoneyErrorCode::InvalidQuantity);
}

bool isQuantityDigit(char c) {
  return c >= '0' && c <= '9';
}

void multiplyByPowerOfTen(mpz_class& value, long exponent) {
  if (exponent <= 19) {  // 10^19 still fits an unsigned long
    unsigned long power = 1;
    for (long i = 0; i < exponent; ++i)
      power *= 10;
    value *= power;
    return;
  }
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(exponent));
  value *= power;
}

// Sets coefficient × 10^-scale to (−)digits × 10^exponent; digits are ASCII digits, at least one.
void setDigits(mpz_class& coefficient, long& scale, bool negative, const std::string& digits,
               long exponent) {
  coefficient.set_str(digits, 10);
  if (negative)
    coefficient = -coefficient;
  scale = 0;
  if (exponent >= 0)
    multiplyByPowerOfTen(coefficient, exponent);
  else
    scale = -exponent;
}

Quantity fromNumberOrInvalid(const Json& value) {
  if (!value.is_number())
    invalidQuantity();
  return Quantity::fromNumber(value.get<double>());
}

}  // namespace

Quantity Quantity::fromNumber(double value) {
  if (!std::isfinite(value))
    invalidQuantity();
  Quantity result;
  if (value == 0)
    return result;  // -0 too
  // Whole numbers below 2^53 are exact as they are: no digits to print.
  if (std::fabs(value) < 9007199254740992.0 && std::trunc(value) == value) {
    result.coefficient_ = static_cast<long>(value);
    return result;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde±xx".
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc())
    invalidQuantity();
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t mark = text.find('e');
  std::string digits;
  for (char c : text.substr(0, mark))
    if (isQuantityDigit(c))
      digits.push_back(c);
  const long exponent = std::strtol(std::string(text.substr(mark + 1)).c_str(), nullptr, 10);
  // d.ddd × 10^e = ddd × 10^(e − (digits − 1))
  setDigits(result.coefficient_, result.scale_, value < 0, digits,
            exponent - static_cast<long>(digits.size() - 1));
  return result;
}

Quantity Quantity::parse(const std::string& text) {
  if (text.empty() || text.size() > kMaxDecimalTextLength)
    invalidQuantity();
  size_t position = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+')
    ++position;
  std::string digits;
  long fraction = 0;
  bool point = false;
  for (; position < text.size() && (isQuantityDigit(text[position]) || text[position] == '.');
       ++position) {
    if (text[position] == '.') {
      if (point)
        invalidQuantity();
      point = true;
      continue;
    }
    digits.push_back(text[position]);
    fraction += point ? 1 : 0;
  }
  if (digits.empty() || (point && fraction == 0))
    invalidQuantity();
  long exponent = 0;
  if (position < text.size()) {
    if (text[position] != 'e' && text[position] != 'E')
      invalidQuantity();
    ++position;
    const bool negativeExponent = position < text.size() && text[position] == '-';
    if (position < text.size() && (text[position] == '-' || text[position] == '+'))
      ++position;
    if (position == text.size())
      invalidQuantity();
    for (; position < text.size(); ++position) {
      if (!isQuantityDigit(text[position]) || exponent > kMaxQuantityExponent)
        invalidQuantity();
      exponent = exponent * 10 + (text[position] - '0');
    }
    if (exponent > kMaxQuantityExponent)
      invalidQuantity();
    exponent = negativeExponent ? -exponent : exponent;
  }
  Quantity result;
  setDigits(result.coefficient_, result.scale_, negative, digits, exponent - fraction);
  return result;
}

double Quantity::toNumber() const {
  if (isZero())
    return 0;
  // strtod rounds decimal text to the nearest double.
  const std::string text = coefficient_.get_str() + "e-" + std::to_string(scale_);
  return std::strtod(text.c_str(), nullptr);
}

Ratio Quantity::ratio() const {
  Ratio result{coefficient_, 1};
  multiplyByPowerOfTen(result.denominator, scale_);
  return result;
}

std::string Quantity::text() const {
  std::string digits = mpz_class(abs(coefficient_)).get_str();
  long scale = scale_;
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (isZero())
    return "0";
  if (digits.size() <= static_cast<size_t>(scale))
    digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
  if (scale > 0)
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  return (sign() < 0 ? "-" : "") + digits;
}

Quantity Quantity::operator-() const {
  Quantity result = *this;
  result.coefficient_ = -result.coefficient_;
  return result;
}

void Quantity::rescale(long scale) {
  if (scale <= scale_)
    return;
  multiplyByPowerOfTen(coefficient_, scale - scale_);
  scale_ = scale;
}

Quantity& Quantity::operator+=(const Quantity& other) {
  if (other.scale_ > scale_) {
    rescale(other.scale_);
  } else if (other.scale_ < scale_) {
    Quantity aligned = other;
    aligned.rescale(scale_);
    coefficient_ += aligned.coefficient_;
    return *this;
  }
  coefficient_ += other.coefficient_;
  return *this;
}

Quantity& Quantity::operator-=(const Quantity& other) {
  if (other.scale_ > scale_) {
    rescale(other.scale_);
  } else if (other.scale_ < scale_) {
    Quantity aligned = other;
    aligned.rescale(scale_);
    coefficient_ -= aligned.coefficient_;
    return *this;
  }
  coefficient_ -= other.coefficient_;
  return *this;
}

int Quantity::compare(const Quantity& left, const Quantity& right) {
  const int leftSign = left.sign();
  const int rightSign = right.sign();
  if (leftSign != rightSign || leftSign == 0)
    return leftSign < rightSign ? -1 : (leftSign > rightSign ? 1 : 0);
  if (left.scale_ == right.scale_)
    return cmp(left.coefficient_, right.coefficient_);
  if (left.scale_ < right.scale_) {
    Quantity aligned = left;
    aligned.rescale(right.scale_);
    return cmp(aligned.coefficient_, right.coefficient_);
  }
  Quantity aligned = right;
  aligned.rescale(left.scale_);
  return cmp(left.coefficient_, aligned.coefficient_);
}

Quantity groupedQuantity(const Json& row) {
  const Json& quantity = row.at("quantity");
  if (quantity.is_null())
    return {};
  return fromNumberOrInvalid(quantity) * row.at("count").get<int64_t>();
}

}  // namespace kestrova::app
