#include "app/printing/code128.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "printing_test_support.h"

namespace kestrova::app {
namespace {

using testing::errorKey;

// The Code 128 symbol patterns (bar, space, bar, space, bar, space) by value, kept apart from the
// encoder's table so that the decoder below checks it rather than repeats it.
const char* const kDecodePatterns =
    "212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 221312 231212 "
    "112232 122132 122231 113222 123122 123221 223211 221132 221231 213212 223112 312131 "
    "311222 321122 321221 312212 322112 322211 212123 212321 232121 111323 131123 131321 "
    "112313 132113 132311 211313 231113 231311 112133 112331 132131 113123 113321 133121 "
    "313121 211331 231131 213113 213311 213131 311123 311321 331121 312113 312311 332111 "
    "314111 221411 431111 111224 111422 121124 121421 141122 141221 112214 112412 122114 "
    "122411 142112 142211 241211 221114 413111 241112 134111 111242 121142 121241 114212 "
    "124112 124211 411212 421112 421211 212141 214121 412121 111143 111341 131141 114113 "
    "114311 411113 411311 113141 114131 311141 411131 211412 211214 211232";
const char* const kDecodeStop = "2331112";

std::map<std::string, int> decodeTable() {
  std::map<std::string, int> table;
  std::string patterns(kDecodePatterns);
  for (size_t at = 0, value = 0; at < patterns.size(); at += 7, ++value)
    table[patterns.substr(at, 6)] = static_cast<int>(value);
  return table;
}

// Reads the widths back to text: the start symbol picks code set A, B or C; 99 and 100 switch; the
// check symbol must match the weighted sum and the stop symbol must close the widths.
std::string decodeWidths(const std::vector<int>& widths) {
  static const std::map<std::string, int> table = decodeTable();
  std::string all;
  for (int width : widths)
    all.push_back(static_cast<char>('0' + width));
  if (all.size() < 7 || all.substr(all.size() - 7) != kDecodeStop || (all.size() - 7) % 6 != 0)
    throw std::runtime_error("no stop symbol");
  std::vector<int> values;
  for (size_t at = 0; at + 7 < all.size(); at += 6) {
    const auto found = table.find(all.substr(at, 6));
    if (found == table.end())
      throw std::runtime_error("unknown symbol " + all.substr(at, 6));
    values.push_back(found->second);
  }
  if (values.size() < 2)
    throw std::runtime_error("too short");
  int sum = values[0];
  for (size_t i = 1; i + 1 < values.size(); ++i)
    sum += static_cast<int>(i) * values[i];
  if (sum % 103 != values.back())
    throw std::runtime_error("bad check symbol");
  char set = values[0] == 103 ? 'A' : values[0] == 104 ? 'B' : values[0] == 105 ? 'C' : '?';
  if (set == '?')
    throw std::runtime_error("no start symbol");
  std::string text;
  for (size_t i = 1; i + 1 < values.size(); ++i) {
    const int value = values[i];
    if (set == 'C' && value < 100) {
      text.push_back(static_cast<char>('0' + value / 10));
      text.push_back(static_cast<char>('0' + value % 10));
    } else if (value == 99) {
      set = 'C';
    } else if (value == 100) {
      set = 'B';
    } else if (value == 101) {
      set = 'A';
    } else if (set == 'B' && value < 96) {
      text.push_back(static_cast<char>(value + 32));
    } else if (set == 'A' && value < 64) {
      text.push_back(static_cast<char>(value + 32));
    } else {
      throw std::runtime_error("unexpected symbol " + std::to_string(value));
    }
  }
  return text;
}

TEST(Code128, EncodesTextThatDecodesBackWithTheFewestSymbols) {
  struct Case {
    std::string text;
    size_t symbols;  // start, data and switches, check and stop
  };
  const Case cases[] = {
      {"012345678905", 9},   // all digits: code set C from the start
      {"12345678901", 10},   // odd run: five pairs in C and one digit in B
      {"1", 4},              // a single digit costs no switch
      {"12", 4},             // a pair alone is one symbol in C
      {"Tea-42", 9},         // a short digit run stays in B
      {"AB1234567890", 11},  // text, then a long digit run in C
      {"A1234B", 9},         // four digits inside text save nothing with two switches
      {"x123456y", 10},      // six digits inside text are worth them
      {"SKU 0001 / 99 ~", 18},
      {" ", 4},
      {"~", 4},
  };
  for (const Case& c : cases) {
    const Code128 code = encodeCode128(c.text);
    EXPECT_EQ(decodeWidths(code.widths), c.text) << c.text;
    EXPECT_EQ(code.symbols.size(), c.symbols) << c.text;
    int modules = 0;
    for (int width : code.widths)
      modules += width;
    EXPECT_EQ(modules, static_cast<int>(code.symbols.size()) * 11 + 2) << c.text;
    EXPECT_EQ(code.totalModules, modules + 20) << c.text;
  }
}

TEST(Code128, EveryPrintableCharacterSurvivesTheRoundTrip) {
  std::string printable;
  for (char c = 0x20; c <= 0x7E; ++c)
    printable.push_back(c);
  EXPECT_EQ(decodeWidths(encodeCode128(printable).widths), printable);
  // Each symbol is 11 modules with an even number of bar modules (13 for the stop symbol).
  for (int value = 0; value <= kCode128Stop; ++value) {
    int modules = 0;
    int barModules = 0;
    const std::string_view pattern = code128Pattern(value);
    for (size_t i = 0; i < pattern.size(); ++i) {
      modules += pattern[i] - '0';
      barModules += i % 2 == 0 ? pattern[i] - '0' : 0;
    }
    EXPECT_EQ(modules, value == kCode128Stop ? 13 : 11) << value;
    EXPECT_EQ(barModules % 2, 0) << value;
  }
}

TEST(Code128, TextOutsidePrintableAsciiIsRefused) {
  for (const std::string& text :
       {std::string(""), std::string("caf\xc3\xa9"), std::string("tab\there"), std::string("\x7f"),
        std::string("line\n"), std::string("nul\0x", 5)}) {
    EXPECT_EQ(errorKey([&] { encodeCode128(text); }), "barcodes.invalidBarcode") << text;
  }
}

TEST(Code128, ModulesAreTwoPixelsAt203DpiAndThreeAt300) {
  EXPECT_EQ(code128ModulePx(203), 2);
  EXPECT_EQ(code128ModulePx(300), 3);
}

}  // namespace
}  // namespace kestrova::app
