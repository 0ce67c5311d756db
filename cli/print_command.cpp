#include "cli/print_command.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "app/printing/label_renderer.h"
#include "app/printing/printing_error.h"
#include "app/printing/receipt_fonts.h"
#include "app/printing/receipt_printing.h"
#include "app/printing/receipt_renderer.h"
#include "base/json_input.h"
#include "base/json_members.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage =
    "usage: kestrova print <document.json> [--png <file>] [--pdf <file>] [--width <mm>]\n"
    "           [--printable <mm>] [--left <mm>] [--dpi 203|300] [--setup <printer.json>]\n";

struct UsageError {
  std::string message;
};

struct PrintArguments {
  std::string document;
  std::optional<std::string> png;
  std::optional<std::string> pdf;
  std::optional<std::string> setup;
  app::ReceiptPaper paper;
};

double millimetres(const std::string& option, const std::string& text) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && value >= 0 && value <= 1000)
      return value;
  } catch (const std::exception&) {
  }
  throw UsageError{option + " takes a number of millimetres"};
}

PrintArguments parse(const std::vector<std::string>& arguments) {
  PrintArguments parsed;
  bool printableGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size())
        throw UsageError{argument + " needs a value"};
      return arguments[++i];
    };
    if (argument == "--png") {
      parsed.png = value();
    } else if (argument == "--pdf") {
      parsed.pdf = value();
    } else if (argument == "--setup") {
      parsed.setup = value();
    } else if (argument == "--width") {
      parsed.paper.widthMm = millimetres(argument, value());
    } else if (argument == "--printable") {
      parsed.paper.printableWidthMm = millimetres(argument, value());
      printableGiven = true;
    } else if (argument == "--left") {
      parsed.paper.leftMm = millimetres(argument, value());
    } else if (argument == "--dpi") {
      const std::string& dpi = value();
      if (dpi != "203" && dpi != "300")
        throw UsageError{"--dpi is 203 or 300"};
      parsed.paper.dpi = std::stoi(dpi);
    } else if (!argument.empty() && argument[0] == '-') {
      throw UsageError{"unknown option " + argument};
    } else if (parsed.document.empty()) {
      parsed.document = argument;
    } else {
      throw UsageError{"one document at a time"};
    }
  }
  if (parsed.document.empty())
    throw UsageError{"the document file is missing"};
  // A roll narrower than the default keeps the default's margins unless told otherwise.
  if (!printableGiven) {
    parsed.paper.printableWidthMm = std::max(0.0, parsed.paper.widthMm - 2 * parsed.paper.leftMm);
  }
  return parsed;
}

// A receipt printer's set-up for the paper of the command line.
Json rollSetup(const app::ReceiptPaper& paper) {
  return {{"paper",
           {{"widthMm", paper.widthMm},
            {"printableWidthMm", paper.printableWidthMm},
            {"leftMm", paper.leftMm},
            {"topMm", paper.topMm},
            {"bottomMm", paper.bottomMm},
            {"dpi", paper.dpi}}}};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

int runPrintCommand(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
  PrintArguments parsed;
  try {
    parsed = parse(arguments);
  } catch (const UsageError& usage) {
    err << "kestrova print: " << usage.message << "\n" << kUsage;
    return 2;
  }
  try {
    const Json document = parseJsonInput(readFile(parsed.document));
    const Json setup =
        parsed.setup ? parseJsonInput(readFile(*parsed.setup)) : rollSetup(parsed.paper);
    const app::ReceiptFonts fonts;
    app::ReceiptRenderer receipts(fonts);
    app::LabelRenderer labels(fonts);
    const app::PrintArtifact artifact =
        app::renderPrintDocument(receipts, labels, document, setup, false);
    if (parsed.png)
      writeFile(*parsed.png, artifact.png);
    if (parsed.pdf)
      writeFile(*parsed.pdf, artifact.pdf);
    out << Json{{"pageCount", artifact.pageCount},  {"widthPx", artifact.widthPx},
                {"heightPx", artifact.heightPx},    {"widthMm", artifact.widthMm},
                {"heightMm", artifact.heightMm},    {"rendererVersion", artifact.rendererVersion},
                {"outputHash", artifact.outputHash}}
               .dump()
        << "\n";
    return 0;
  } catch (const app::PrintingError& error) {
    err << "kestrova print: " << error.what() << " (" << error.code() << ")\n";
  } catch (const std::exception& error) {
    err << "kestrova print: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace kestrova::cli
