#include "app/printing/printing_access.h"

#include "app/printing/printing_error.h"

namespace kestrova::app {

const ReceiptFonts& PrintingAccess::fonts() {
  if (!fonts_)
    fonts_ = std::make_unique<ReceiptFonts>();
  return *fonts_;
}

ReceiptRenderer& PrintingAccess::renderer() {
  if (!renderer_)
    renderer_ = std::make_unique<ReceiptRenderer>(fonts());
  return *renderer_;
}

LabelRenderer& PrintingAccess::labelRenderer() {
  if (!labelRenderer_)
    labelRenderer_ = std::make_unique<LabelRenderer>(fonts());
  return *labelRenderer_;
}

HostBridge& PrintingAccess::bridge() {
  if (!bridge_)
    throw PrintingError("printing.unavailable");
  return *bridge_;
}

ReceiptPrinting& PrintingAccess::printing() {
  if (!printing_)
    printing_ = std::make_unique<ReceiptPrinting>(bridge(), fonts(), clock_);
  return *printing_;
}

}  // namespace kestrova::app
