#include "app/printing/print_format.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/domain/money/currency.h"
#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

constexpr int64_t kStorageScale = 10'000;
constexpr int kStorageDigits = 4;

[[noreturn]] void invalidDocument() {
  throw PrintingError("printing.invalid_document");
}

std::string groupThousands(std::string_view digits) {
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// Trailing zeros go down to `minimumDigits`; a fraction that is then all zeros goes entirely.
std::string trimFraction(std::string fraction, size_t minimumDigits) {
  while (fraction.size() > minimumDigits && fraction.back() == '0')
    fraction.pop_back();
  if (fraction.find_first_not_of('0') == std::string::npos)
    return {};
  return fraction;
}

std::string joinNumber(bool negative, std::string_view integerDigits, std::string_view fraction) {
  std::string text = negative ? "-" : "";
  text += groupThousands(integerDigits);
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  return text;
}

int parseDigits(std::string_view text, size_t at, size_t count, bool& ok) {
  if (at + count > text.size()) {
    ok = false;
    return 0;
  }
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      ok = false;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
  int64_t year, month, day, hour, minute;
};

CivilTime civilFromMilliseconds(int64_t milliseconds) {
  int64_t days =
      milliseconds >= 0 ? milliseconds / 86'400'000 : -((-milliseconds + 86'399'999) / 86'400'000);
  int64_t inDay = milliseconds - days * 86'400'000;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthPart = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthPart + 2) / 5 + 1;
  const int64_t month = monthPart < 10 ? monthPart + 3 : monthPart - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {year, month, day, inDay / 3'600'000, (inDay / 60'000) % 60};
}

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM[:SS[.fff...]](Z|+HH:MM|-HH:MM)".
std::optional<int64_t> parseInstant(std::string_view text) {
  bool ok = true;
  if (text.size() < 17 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':') {
    return std::nullopt;
  }
  const int year = parseDigits(text, 0, 4, ok);
  const int month = parseDigits(text, 5, 2, ok);
  const int day = parseDigits(text, 8, 2, ok);
  const int hour = parseDigits(text, 11, 2, ok);
  const int minute = parseDigits(text, 14, 2, ok);
  size_t at = 16;
  int second = 0;
  int64_t millisecond = 0;
  if (at < text.size() && text[at] == ':') {
    second = parseDigits(text, at + 1, 2, ok);
    at += 3;
    if (at < text.size() && text[at] == '.') {
      ++at;
      int64_t scale = 100;
      size_t digits = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        millisecond += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
        ++digits;
      }
      if (digits == 0)
        ok = false;
    }
  }
  int64_t offsetMinutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '+' ? 1 : -1;
    const int offsetHours = parseDigits(text, at + 1, 2, ok);
    if (at + 3 >= text.size() || text[at + 3] != ':')
      return std::nullopt;
    const int offsetMinutePart = parseDigits(text, at + 4, 2, ok);
    offsetMinutes = sign * (offsetHours * 60 + offsetMinutePart);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (!ok || at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60'000 + second * 1000 + millisecond;
}

std::string twoDigits(int64_t value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", static_cast<int>(value));
  return buffer;
}

}  // namespace

std::string formatReceiptAmount(int64_t storageMinor, int fractionDigits) {
  if (storageMinor > kMaxSafeInteger || storageMinor < -kMaxSafeInteger)
    invalidDocument();
  const bool negative = storageMinor < 0;
  const int64_t magnitude = negative ? -storageMinor : storageMinor;
  std::string fraction = std::to_string(magnitude % kStorageScale);
  fraction.insert(0, kStorageDigits - fraction.size(), '0');
  const size_t minimum = static_cast<size_t>(std::clamp(fractionDigits, 0, kStorageDigits));
  fraction = trimFraction(std::move(fraction), minimum);
  return joinNumber(negative && magnitude != 0, std::to_string(magnitude / kStorageScale),
                    fraction);
}

int receiptFractionDigits(std::string_view currency) {
  const CurrencyInfo* info = findCurrency(currency);
  return info ? info->accountingPrecision : 2;
}

std::string currencySymbol(std::string_view currency, std::string_view locale) {
  const CurrencyInfo* info = findCurrency(currency);
  if (!info)
    return std::string(currency);
  const bool arabic = locale.substr(0, 2) == "ar" && (locale.size() == 2 || locale[2] == '-');
  return std::string(arabic ? info->arabicSymbol : info->englishSymbol);
}

std::string formatReceiptMoney(int64_t storageMinor, std::string_view currency,
                               std::string_view locale) {
  return formatReceiptAmount(storageMinor, receiptFractionDigits(currency)) + " " +
         currencySymbol(currency, locale);
}

std::string formatReceiptQuantity(double quantity) {
  if (!std::isfinite(quantity))
    invalidDocument();
  // Beyond 2^53 a double has no fraction; printing it whole keeps the buffer small and exact.
  if (std::fabs(quantity) >= 9.007199254740992e15) {
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", std::fabs(quantity));
    return joinNumber(quantity < 0, whole, "");
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15f", std::fabs(quantity));
  std::string_view text(buffer);
  const size_t point = text.find('.');
  std::string fraction = trimFraction(std::string(text.substr(point + 1)), 0);
  const std::string_view integerDigits = text.substr(0, point);
  const bool zero = integerDigits == "0" && fraction.empty();
  return joinNumber(quantity < 0 && !zero, integerDigits, fraction);
}

std::string formatReceiptDate(std::string_view instant, std::string_view timeZone) {
  const std::optional<int64_t> utcMilliseconds = parseInstant(instant);
  if (!utcMilliseconds)
    invalidDocument();
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
  icu::UnicodeString id;
  if (!zone || zone->getID(id) == icu::UnicodeString(u"Etc/Unknown"))
    invalidDocument();
  int32_t rawOffset = 0;
  int32_t dstOffset = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(static_cast<UDate>(*utcMilliseconds), false, rawOffset, dstOffset, status);
  if (U_FAILURE(status))
    invalidDocument();
  const CivilTime local = civilFromMilliseconds(*utcMilliseconds + rawOffset + dstOffset);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(local.year));
  return std::string(year) + "-" + twoDigits(local.month) + "-" + twoDigits(local.day) + " " +
         twoDigits(local.hour) + ":" + twoDigits(local.minute);
}

}  // namespace kestrova::app
