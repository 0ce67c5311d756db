#include "app/domain/books/journal_amount.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/trim.h"

namespace kestrova::app {
namespace {

bool isAmountSpace(char c) {
  return c == ' ' || c == '\t';
}

bool isAmountDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isAmountDigit);
}

std::string_view takeNumber(std::string_view& text) {
  std::size_t end = 0;
  while (end < text.size() && (isAmountDigit(text[end]) || text[end] == '.' || text[end] == ','))
    ++end;
  const std::string_view number = text.substr(0, end);
  text = trimAscii(text.substr(end));
  return number;
}

std::string_view takeCommodity(std::string_view& text) {
  std::size_t end = 0;
  if (!text.empty() && text.front() == '"') {
    end = text.find('"', 1);
    end = end == std::string_view::npos ? text.size() : end + 1;
  } else {
    while (end < text.size() && !isAmountSpace(text[end]) && text[end] != '-' && text[end] != '+' &&
           !isAmountDigit(text[end]))
      ++end;
    // "ل.س" and the like hold a "." inside the symbol; a trailing one starts a number.
    while (end > 0 && text[end - 1] == '.' && end < text.size() && isAmountDigit(text[end]))
      --end;
  }
  const std::string_view commodity = text.substr(0, end);
  text = trimAscii(text.substr(end));
  return commodity;
}

bool takeSign(std::string_view& text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    const bool negative = text.front() == '-';
    text = trimAscii(text.substr(1));
    return negative;
  }
  return false;
}

// Symbols that name exactly one currency, and the ones that name several.
struct CurrencySymbol {
  std::string_view symbol;
  std::string_view code;  // empty: ambiguous
};
constexpr CurrencySymbol kCurrencySymbols[] = {
    {"€", "EUR"},   {"£", "GBP"},   {"₹", "INR"},   {"₩", "KRW"},   {"₪", "ILS"},   {"₺", "TRY"},
    {"₽", "RUB"}, {"₴", "UAH"},   {"₫", "VND"},   {"₦", "NGN"},   {"₱", "PHP"},   {"฿", "THB"},
    {"₼", "AZN"}, {"₸", "KZT"},   {"₾", "GEL"}, {"ل.س", "SYP"}, {"ج.م", "EGP"}, {"ر.س", "SAR"},
    {"د.أ", "JOD"}, {"د.إ", "AED"}, {"ر.ق", "QAR"}, {"$", ""},      {"¥", ""},      {"kr", ""},
    {"R$", "BRL"},  {"US$", "USD"}, {"C$", "CAD"},  {"A$", "AUD"},  {"fr", ""},     {"R", ""},
};

}  // namespace

std::string journalCommodityCurrency(const std::string& file, int line, std::string_view written) {
  std::string_view text = trimAscii(written);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = trimAscii(text.substr(1, text.size() - 2));
  if (text.empty())
    return "";
  if (text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0;
      })) {
    std::string code(text);
    for (char& c : code)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
  }
  for (const CurrencySymbol& symbol : kCurrencySymbols) {
    if (symbol.symbol != text)
      continue;
    if (symbol.code.empty())
      throw JournalFormatError(file, line,
                               "The symbol " + std::string(text) +
                                   " names more than one currency; write the currency's code");
    return std::string(symbol.code);
  }
  throw JournalFormatError(file, line, "Commodity " + std::string(text) + " names no currency");
}

std::optional<char> journalSampleDecimalMark(std::string_view number) {
  const auto last = number.find_last_of(".,");
  if (last == std::string_view::npos)
    return std::nullopt;
  return number[last];
}

int64_t journalNumberUnits(const std::string& file, int line, std::string_view number,
                           std::optional<char> decimalMark) {
  const std::string written(number);
  const auto malformed = [&] {
    return JournalFormatError(file, line, "Malformed amount " + written);
  };
  char mark = 0;
  if (decimalMark) {
    mark = *decimalMark;
  } else {
    const auto lastPoint = number.rfind('.');
    const auto lastComma = number.rfind(',');
    if (lastPoint != std::string_view::npos && lastComma != std::string_view::npos) {
      mark = lastPoint > lastComma ? '.' : ',';
    } else if (lastPoint != std::string_view::npos || lastComma != std::string_view::npos) {
      const char only = lastPoint != std::string_view::npos ? '.' : ',';
      const auto count = std::count(number.begin(), number.end(), only);
      const std::size_t position = number.rfind(only);
      if (count > 1)
        mark = only == '.' ? ',' : '.';  // a repeated mark groups digits
      else if (number.size() - position - 1 == 3 && position > 0)
        throw JournalFormatError(
            file, line,
            "Amount " + written +
                " is ambiguous: its mark may group digits or start decimals; declare "
                "decimal-mark or the commodity's format");
      else
        mark = only;
    } else {
      mark = '.';
    }
  }
  const char group = mark == '.' ? ',' : '.';
  const auto markAt = number.find(mark);
  if (markAt != std::string_view::npos && number.find(mark, markAt + 1) != std::string_view::npos)
    throw malformed();
  std::string_view whole = number.substr(0, markAt);
  const std::string_view fraction =
      markAt == std::string_view::npos ? std::string_view() : number.substr(markAt + 1);
  if (fraction.find(group) != std::string_view::npos)
    throw JournalFormatError(
        file, line, "Amount " + written + " does not fit the decimal mark " + std::string(1, mark));
  // Digit groups: the first of one to three digits, the last of three, those between of two or
  // three ("1,000,000", "9,99,99,999"); "1,5" or "1,000,00" is no grouping.
  std::string digits;
  std::vector<std::size_t> groups{0};
  for (const char c : whole) {
    if (c == group) {
      groups.push_back(0);
      continue;
    }
    digits += c;
    ++groups.back();
  }
  for (std::size_t index = 0; groups.size() > 1 && index < groups.size(); ++index) {
    const std::size_t size = groups[index];
    const bool fits = index == 0                   ? size >= 1 && size <= 3
                      : index + 1 == groups.size() ? size == 3
                                                   : size == 2 || size == 3;
    if (!fits)
      throw JournalFormatError(file, line,
                               "Amount " + written + " has misplaced digit group marks");
  }
  if ((digits.empty() && fraction.empty()) || !allDigits(digits) || !allDigits(fraction))
    throw malformed();
  if (fraction.size() > 4)
    throw JournalFormatError(file, line, "Amount " + written + " has more than four decimals");
  const std::string trimmedWhole =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  if (trimmedWhole.size() > 12)
    throw JournalFormatError(file, line, "Amount " + written + " is too large");
  int64_t units = trimmedWhole.empty() ? 0 : std::stoll(trimmedWhole) * 10000;
  const std::string padded = std::string(fraction) + std::string(4 - fraction.size(), '0');
  units += std::stoll(padded);
  if (units > kJournalMaxUnits)
    throw JournalFormatError(file, line, "Amount " + written + " is too large");
  return units;
}

JournalWrittenAmount splitJournalAmount(const std::string& file, int line, std::string_view text) {
  JournalWrittenAmount amount;
  amount.negative = takeSign(text);
  if (!text.empty() &&
      (isAmountDigit(text.front()) || text.front() == '.' || text.front() == ',')) {
    amount.number = takeNumber(text);
    amount.commodity = std::string(takeCommodity(text));
  } else {
    amount.commodity = std::string(takeCommodity(text));
    amount.negative = takeSign(text) != amount.negative;
    amount.number = takeNumber(text);
  }
  if (!text.empty() || amount.number.empty())
    throw JournalFormatError(file, line, "Malformed amount");
  return amount;
}

}  // namespace kestrova::app
