// Printing for one page: the receipt faces, loaded on first use (a console that never prints
// never pays for them), and the print flow over the page's host bridge.
//
// Without a bridge (a page with no host) rendering works and anything that needs the printer
// journal fails with PrintingError("printing.unavailable"). Not thread-safe: one per page thread.
#pragma once

#include <memory>

#include "app/platform/bridge/host_bridge.h"
#include "app/printing/label_renderer.h"
#include "app/printing/receipt_fonts.h"
#include "app/printing/receipt_printing.h"
#include "app/printing/receipt_renderer.h"
#include "base/clock.h"

namespace kestrova::app {

class PrintingAccess {
 public:
  PrintingAccess(HostBridgePtr bridge, const Clock& clock)
      : bridge_(std::move(bridge)), clock_(clock) {}

  const ReceiptFonts& fonts();
  ReceiptRenderer& renderer();
  LabelRenderer& labelRenderer();
  ReceiptPrinting& printing();
  HostBridge& bridge();

 private:
  HostBridgePtr bridge_;
  const Clock& clock_;
  std::unique_ptr<ReceiptFonts> fonts_;
  std::unique_ptr<ReceiptRenderer> renderer_;
  std::unique_ptr<LabelRenderer> labelRenderer_;
  std::unique_ptr<ReceiptPrinting> printing_;
};

}  // namespace kestrova::app
