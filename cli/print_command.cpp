#include "cli/print_command.h"

#include <fstream>
#include <optional>
#include <sstream>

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
    "           [--printable <mm>] [--left <mm>] [--dpi 203|300]\n";

struct UsageError {
  std::string message;
};

struct PrintArguments {
  std::string document;
  std::optional<std::string> png;
  std::optional<std::string> pdf;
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
    const app::ReceiptFonts fonts;
    app::ReceiptRenderer renderer(fonts);
    const Json& locale = memberOrNull(document, "locale");
    const app::PrintArtifact artifact =
        renderer.render(app::ReceiptPrinting::documentRows(document, false), parsed.paper,
                        locale.is_string() ? locale.get<std::string>() : "en");
    if (parsed.png)
      writeFile(*parsed.png, artifact.png);
    if (parsed.pdf)
      writeFile(*parsed.pdf, artifact.pdf);
    out << Json{{"widthPx", artifact.widthPx},
                {"heightPx", artifact.heightPx},
                {"widthMm", artifact.widthMm},
                {"heightMm", artifact.heightMm},
                {"rendererVersion", artifact.rendererVersion},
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
