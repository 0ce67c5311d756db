// The two receipt faces loaded for drawing: a private fontconfig set that holds nothing but the
// packed faces, so a receipt looks the same on every machine whatever fonts it has installed.
//
// The faces are written to anonymous memory files (fontconfig and pango load faces by path) that
// live as long as the object. Construction verifies both faces at 20 px and throws
// PrintingError("printing.font_unavailable") when either cannot be loaded. Load once and reuse;
// the object may be shared by renderers on one thread at a time.
#pragma once

#include <string_view>
#include <vector>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _FcConfig FcConfig;

namespace kestrova::app {

class ReceiptFonts {
 public:
  // The family of both faces; the regular face has weight 400, the semibold 600.
  static constexpr std::string_view kFamily = "IBM Plex Sans Arabic";

  ReceiptFonts();
  ~ReceiptFonts();
  ReceiptFonts(const ReceiptFonts&) = delete;
  ReceiptFonts& operator=(const ReceiptFonts&) = delete;

  PangoFontMap* fontMap() const { return fontMap_; }

 private:
  void load();
  void verify() const;
  void release();

  std::vector<int> files_;
  FcConfig* config_ = nullptr;
  PangoFontMap* fontMap_ = nullptr;
};

}  // namespace kestrova::app
