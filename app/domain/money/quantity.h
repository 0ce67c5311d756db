// Exact decimal quantities (stock, document lines).
//
// Quantities are stored and exchanged as numbers (doubles), but they are decimals: a number
// enters through its shortest round-trip digits (what JavaScript prints: 0.1, not the binary
// fraction 0.1000000000000000055…), sums, differences and comparisons are exact on those decimal
// values, and a result leaves as the number nearest to it. So 0.1 + 0.2 == 0.3, and a hundred
// issues of 0.1 from 10 leave exactly 0, where binary doubles would leave 1.9e-14.
//
// A Quantity is a value type (coefficient × 10^-scale on GMP, so there is no range or digit
// limit); every operation is pure and thread-safe. Failures are MoneyError invalid_quantity
// ("Enter a valid quantity."): fromNumber of NaN or an infinity, parse of text that is no
// decimal, and groupedQuantity of a row whose quantity is no number.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>

#include "app/domain/money/ratio.h"
#include "base/json.h"

namespace kestrova::app {

class Quantity {
 public:
  Quantity() = default;  // 0
  // Whole numbers convert implicitly (q > 0, q += 1); numbers only through fromNumber, so that a
  // double is never truncated or taken for its binary value by accident.
  template <std::integral T>
  Quantity(T whole)
      : coefficient_(static_cast<long>(whole)) {}  // NOLINT(google-explicit-constructor)
  Quantity(double) = delete;
  Quantity(float) = delete;

  // The decimal a stored or received number stands for (its shortest round-trip digits).
  static Quantity fromNumber(double value);
  // Decimal text "[+-]digits[.digits]" (or ".digits") with an optional exponent "e±n", as
  // JavaScript prints numbers; at most 256 characters and |n| ≤ 400, no spaces. Anything else
  // fails invalid_quantity.
  static Quantity parse(const std::string& text);

  // The number nearest to the decimal (what is stored; fromNumber gives the decimal back
  // whenever it has at most 15 significant digits).
  double toNumber() const;
  // The exact value as a ratio, for the cost arithmetic.
  Ratio ratio() const;
  // Plain decimal text without exponent or trailing fraction zeros: "0", "-2.5", "0.0000001".
  std::string text() const;

  int sign() const { return sgn(coefficient_); }
  bool isZero() const { return sign() == 0; }

  Quantity operator-() const;
  Quantity& operator+=(const Quantity& other);
  Quantity& operator-=(const Quantity& other);
  friend Quantity operator+(Quantity left, const Quantity& right) { return left += right; }
  friend Quantity operator-(Quantity left, const Quantity& right) { return left -= right; }
  // count times the quantity (count whole, of either sign).
  friend Quantity operator*(Quantity quantity, int64_t count) {
    quantity.coefficient_ *= static_cast<long>(count);
    return quantity;
  }
  friend bool operator==(const Quantity& left, const Quantity& right) {
    return compare(left, right) == 0;
  }
  friend std::strong_ordering operator<=>(const Quantity& left, const Quantity& right) {
    return compare(left, right) <=> 0;
  }

 private:
  static int compare(const Quantity& left, const Quantity& right);
  // Raises the scale to at least the given one (the value is unchanged).
  void rescale(long scale);

  mpz_class coefficient_;
  long scale_ = 0;  // ≥ 0: the value is coefficient_ / 10^scale_
};

// Stored quantities are added up exactly by grouping them in SQL and multiplying here:
// "SELECT <column> AS quantity, count(*) AS count ... GROUP BY <column>" (SQLite groups equal
// numbers, so few rows come back), then the sum of groupedQuantity over the rows. A row's
// quantity × count; a NULL quantity counts 0.
Quantity groupedQuantity(const Json& row);

}  // namespace kestrova::app
