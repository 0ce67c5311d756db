// Code 128 symbols for printable ASCII (space to tilde), as module widths ready to draw.
//
// The encoder uses code set B for text and code set C for runs of digits, choosing the switches
// that give the fewest symbols, and adds the start symbol, the modulo-103 check symbol and the stop
// symbol. Any character outside 0x20..0x7E, or an empty text, throws
// PrintingError("barcodes.invalidBarcode"). Pure and thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

inline constexpr int kCode128QuietZoneModules = 10;
inline constexpr int kCode128StartB = 104;
inline constexpr int kCode128StartC = 105;
inline constexpr int kCode128SwitchToB = 100;
inline constexpr int kCode128SwitchToC = 99;
inline constexpr int kCode128Stop = 106;

struct Code128 {
  // Symbol values in order: start, data and switches, check, stop.
  std::vector<int> symbols;
  // Widths in modules, alternating bar and space and starting with a bar, without quiet zones.
  std::vector<int> widths;
  // Modules of the whole symbol including a quiet zone of kCode128QuietZoneModules on each side.
  int totalModules = 0;
};

Code128 encodeCode128(std::string_view text);

// The bar and space widths of one symbol value (0..106): six widths, seven for the stop symbol.
std::string_view code128Pattern(int value);

// The width in pixels of one module at the resolution: max(2, round(2 × dpi / 203)).
int code128ModulePx(int dpi);

}  // namespace kestrova::app
