#include "app/printing/receipt_fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "app/printing/printing_error.h"
#include "app/printing/receipt_font_data.h"

namespace kestrova::app {
namespace {

[[noreturn]] void fontsUnavailable() {
  throw PrintingError("printing.font_unavailable");
}

// An anonymous file holding the bytes, closed on exec; -1 when it cannot be made.
int memoryFile(const PackedFont& font) {
  const int file =
      memfd_create(std::string("kestrova-receipt-" + std::string(font.name)).c_str(), MFD_CLOEXEC);
  if (file < 0)
    return -1;
  size_t written = 0;
  while (written < font.size) {
    const ssize_t count = write(file, font.data + written, font.size - written);
    if (count <= 0) {
      close(file);
      return -1;
    }
    written += static_cast<size_t>(count);
  }
  return file;
}

}  // namespace

ReceiptFonts::ReceiptFonts() {
  try {
    load();
  } catch (...) {
    release();
    throw;
  }
}

ReceiptFonts::~ReceiptFonts() {
  release();
}

void ReceiptFonts::load() {
  config_ = FcConfigCreate();
  if (!config_)
    fontsUnavailable();
  for (const PackedFont& font : packedReceiptFonts()) {
    const int file = memoryFile(font);
    if (file < 0)
      fontsUnavailable();
    files_.push_back(file);
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (!FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      fontsUnavailable();
    }
  }
  fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!fontMap_)
    fontsUnavailable();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config_);
  verify();
}

void ReceiptFonts::release() {
  if (fontMap_)
    g_object_unref(fontMap_);
  if (config_)
    FcConfigDestroy(config_);
  for (int file : files_)
    close(file);
  fontMap_ = nullptr;
  config_ = nullptr;
  files_.clear();
}

// Both faces must resolve at 20 px to a face of our family with the asked weight.
void ReceiptFonts::verify() const {
  PangoContext* context = pango_font_map_create_context(fontMap_);
  bool ok = context != nullptr;
  for (PangoWeight weight : {PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_SEMIBOLD}) {
    if (!ok)
      break;
    PangoFontDescription* wanted = pango_font_description_new();
    pango_font_description_set_family(wanted, std::string(kFamily).c_str());
    pango_font_description_set_weight(wanted, weight);
    pango_font_description_set_absolute_size(wanted, 20 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(fontMap_, context, wanted);
    ok = font != nullptr;
    if (font) {
      PangoFontDescription* loaded = pango_font_describe(font);
      ok = std::string_view(pango_font_description_get_family(loaded)) == kFamily &&
           pango_font_description_get_weight(loaded) == weight;
      pango_font_description_free(loaded);
      g_object_unref(font);
    }
    pango_font_description_free(wanted);
  }
  if (context)
    g_object_unref(context);
  if (!ok)
    fontsUnavailable();
}

}  // namespace kestrova::app
