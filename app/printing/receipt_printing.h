// How the business side drives the host's attempt journal to print a receipt, an invoice on a
// receipt roll, a register's test page or a connection test: reserve an attempt, render it, submit
// it, and never send again by itself what may already have reached the printer.
//
// - Manual print: the document's original is reserved; if the host answers with an original that
//   is still waiting or prepared for the current printer revision, that one is sent; if another
//   submission of it is in flight the answer is printing.printer_busy; otherwise (already printed,
//   failed, of unknown outcome, or prepared for an older setup) a reprint with a new id is
//   reserved and sent, and it prints marked as a copy.
// - After a sale: an automatic original is reserved before the sale commits; once it has
//   committed, the original and then each copy are submitted, stopping at the first outcome that
//   is not "accepted".
// - Submitting an attempt renders it unless the same attempt was rendered from the same document
//   and configuration already, checks the caller's printing authority before and after rendering,
//   and returns the attempt as the host recorded it (status "accepted", "failed" or "unknown").
//
// Failures are PrintingError (rendering, printer_busy) or the host's rejection (HostRejection).
// Not thread-safe: one object per page thread; the bridge is.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/bridge/host_bridge.h"
#include "app/printing/label_renderer.h"
#include "app/printing/receipt_layout.h"
#include "app/printing/receipt_renderer.h"
#include "base/clock.h"
#include "base/json.h"

namespace kestrova::app {

struct PrintRequest {
  std::string scope;      // the printing scope (a JSON array text the host stores attempts under)
  Json configuration;     // the printer configuration
  Json document;          // a point-of-sale print document, or a rows document
  std::string reference;  // the human reference (receipt or invoice number)
  std::optional<Json> presetTemplate;
};

// An automatic original reserved for a sale, with the ids its copies will print under.
struct AutomaticPrint {
  Json original;
  std::vector<std::string> copyIds;
  PrintRequest request;
};

// The paper of a printer configuration for the receipt layout; printing.invalid_configuration
// when its members are missing or not finite numbers.
ReceiptPaper receiptPaperOf(const Json& configuration);

// The artifact of a document as it prints: labels on a printer with label stock, else a receipt;
// a reprint of a receipt is marked as a copy.
PrintArtifact renderPrintDocument(ReceiptRenderer& receipts, LabelRenderer& labels,
                                  const Json& document, const Json& configuration, bool copy);

class ReceiptPrinting {
 public:
  using AuthorityCheck = std::function<void()>;  // throws when the user may not print
  using IdSource = std::function<std::string()>;

  ReceiptPrinting(HostBridge& bridge, const ReceiptFonts& fonts, const Clock& clock,
                  AuthorityCheck checkAuthority = {}, IdSource newId = {});

  Json printManually(const PrintRequest& request);
  // Reserves the automatic original; nothing when the printer does not print automatically or the
  // host's answer is not a waiting original (it was printed before).
  std::optional<AutomaticPrint> reserveAfterSale(const PrintRequest& request, int copies);
  // After the sale committed: the original, then each copy; the attempts as recorded.
  std::vector<Json> submitAfterSale(const AutomaticPrint& print);
  // An invoice (rows document) on a receipt roll in `copies` copies; too long for a roll is
  // printing.invoice_too_long.
  std::vector<Json> printInvoice(const PrintRequest& request, int copies);
  // A sheet of product labels (a document with `labels`) on a label printer; always a new print.
  Json printLabels(const PrintRequest& request);
  // The host's connection test page on the printer.
  Json printConnectionTest(const std::string& scope, const Json& configuration,
                           const std::string& locale);

  Json submitAttempt(const Json& attempt);
  // The artifact of a document as it prints: labels on a printer with label stock, else a
  // receipt; a reprint of a receipt is marked as a copy.
  PrintArtifact render(const Json& document, const Json& configuration, bool copy);
  // The rows a print document or rows document prints as.
  static std::vector<ReceiptRow> documentRows(const Json& document, bool copy);

 private:
  Json newAttempt(const PrintRequest& request, const std::string& purpose, bool automatic,
                  const std::string& status) const;
  Json reserve(const Json& attempt);
  void checkAuthority() const;

  HostBridge& bridge_;
  ReceiptRenderer renderer_;
  LabelRenderer labels_;
  const Clock& clock_;
  AuthorityCheck checkAuthority_;
  IdSource newId_;
  // The last artifact rendered per attempt id, with the canonical [document, configuration] it
  // was rendered from.
  std::map<std::string, std::pair<std::string, PrintArtifact>> rendered_;
};

}  // namespace kestrova::app
