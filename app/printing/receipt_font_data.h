// The two faces receipts and labels are drawn with, packed into the program at build time
// (IBM Plex Sans Arabic, SIL Open Font License, converted from the npm package's WOFF2 files).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kestrova::app {

struct PackedFont {
  std::string_view name;  // "regular" or "semibold"
  const char* data;
  size_t size;
};

std::span<const PackedFont> packedReceiptFonts();

}  // namespace kestrova::app
