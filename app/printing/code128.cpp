#include "app/printing/code128.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

// Bar and space widths of the 107 symbol values; each adds up to 11 modules (the stop to 13).
constexpr std::array<std::string_view, 107> kPatterns{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122",  "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123",  "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",  "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311",  "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411",  "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412",  "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",  "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211",  "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113",  "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

enum CodeSet { kSetB = 0, kSetC = 1 };

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The fewest symbols that encode text[from..] when the encoder stands in `set`, found by dynamic
// programming from the end: set B takes one character, set C two digits, a switch costs one.
struct Plan {
  std::vector<std::array<int, 2>> cost;
  std::vector<std::array<bool, 2>> switchFirst;
};

Plan plan(std::string_view text) {
  constexpr int kUnreachable = std::numeric_limits<int>::max() / 4;
  const size_t n = text.size();
  Plan result;
  result.cost.assign(n + 1, {0, 0});
  result.switchFirst.assign(n + 1, {false, false});
  for (size_t i = n; i-- > 0;) {
    const int stayB = 1 + result.cost[i + 1][kSetB];
    const bool pair = i + 1 < n && isDigit(text[i]) && isDigit(text[i + 1]);
    const int stayC = pair ? 1 + result.cost[i + 2][kSetC] : kUnreachable;
    // In set B: encode here, or switch to C first (only worth it when C can encode here).
    result.cost[i][kSetB] = std::min(stayB, 1 + stayC);
    result.switchFirst[i][kSetB] = 1 + stayC < stayB;
    // In set C: encode a pair here, or switch to B first.
    result.cost[i][kSetC] = std::min(stayC, 1 + stayB);
    result.switchFirst[i][kSetC] = !(stayC <= 1 + stayB);
  }
  return result;
}

int symbolChecksum(const std::vector<int>& symbols) {
  long long sum = symbols.front();
  for (size_t i = 1; i < symbols.size(); ++i)
    sum += static_cast<long long>(i) * symbols[i];
  return static_cast<int>(sum % 103);
}

}  // namespace

std::string_view code128Pattern(int value) {
  return kPatterns.at(static_cast<size_t>(value));
}

int code128ModulePx(int dpi) {
  return std::max(2, static_cast<int>(std::lround(2.0 * dpi / 203.0)));
}

Code128 encodeCode128(std::string_view text) {
  if (text.empty())
    throw PrintingError("barcodes.invalidBarcode");
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E)
      throw PrintingError("barcodes.invalidBarcode");
  }
  const Plan route = plan(text);
  CodeSet set = route.cost[0][kSetC] < route.cost[0][kSetB] ? kSetC : kSetB;
  Code128 code;
  code.symbols.push_back(set == kSetC ? kCode128StartC : kCode128StartB);
  size_t i = 0;
  while (i < text.size()) {
    if (route.switchFirst[i][set]) {
      set = set == kSetB ? kSetC : kSetB;
      code.symbols.push_back(set == kSetC ? kCode128SwitchToC : kCode128SwitchToB);
    }
    if (set == kSetC) {
      code.symbols.push_back((text[i] - '0') * 10 + (text[i + 1] - '0'));
      i += 2;
    } else {
      code.symbols.push_back(static_cast<unsigned char>(text[i]) - 0x20);
      i += 1;
    }
  }
  code.symbols.push_back(symbolChecksum(code.symbols));
  code.symbols.push_back(kCode128Stop);
  int modules = 0;
  for (int symbol : code.symbols) {
    for (char width : code128Pattern(symbol)) {
      code.widths.push_back(width - '0');
      modules += width - '0';
    }
  }
  code.totalModules = modules + 2 * kCode128QuietZoneModules;
  return code;
}

}  // namespace kestrova::app
