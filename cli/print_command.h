// `kestrova print`: a receipt document rendered as it prints, into PNG and PDF files, without a
// printer or a workspace.
//
//   kestrova print <document.json> [--png <file>] [--pdf <file>] [--width <mm>]
//       [--printable <mm>] [--left <mm>] [--dpi 203|300] [--setup <printer.json>]
//
// The document is a point-of-sale print document, a rows document (invoices, test pages) or a
// sheet of product labels ({"labels": [{"barcode", "name", "price"}]}), as the attempt journal
// stores them. The roll defaults to 80 mm (72 mm printable from a 4 mm margin) at 203 dpi;
// --setup takes a printer configuration instead (labels need one with label stock). Standard output
// gets the artifact's geometry, renderer version and hash as JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kestrova::cli {

// Exit status: 0 done, 1 refused or failed (the reason on err), 2 usage error.
int runPrintCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

}  // namespace kestrova::cli
