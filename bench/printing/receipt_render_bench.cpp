// Receipt rendering: a 10-line and a 150-line Arabic sale receipt laid out, drawn and exported as
// PNG and PDF (the whole artifact), best of several runs in a warm renderer, beside pango-view
// drawing the same text with the same face into a PNG (one process per run, as a script would).
//   receipt_10_lines:  ours = one artifact; baseline = pango-view on the receipt's text
//   receipt_150_lines: the same for 150 lines
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/printing/print_document.h"
#include "app/printing/receipt_renderer.h"
#include "app/printing/receipt_rows.h"
#include "bench/side_by_side.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

Json arabicSale(int lines) {
  Json items = Json::array();
  int64_t total = 0;
  for (int i = 0; i < lines; ++i) {
    const int64_t price = 10000 + 2500 * (i % 7);
    items.push_back({{"name", "صنف رقم " + std::to_string(i + 1) + ""},
                     {"unit", "علبة"},
                     {"quantity", 1 + i % 3},
                     {"unitPriceMinor", price},
                     {"netMinor", price * (1 + i % 3)}});
    total += price * (1 + i % 3);
  }
  return {{"schemaVersion", 1},
          {"kind", "sale"},
          {"receiptId", "r"},
          {"reference", "MAIN-L01-000001"},
          {"completedAt", "2027-01-05T09:30:00Z"},
          {"locale", "ar"},
          {"timeZone", "Asia/Riyadh"},
          {"currency", "SAR"},
          {"registerName", "بقالة الزاوية"},
          {"header", "شارع الملك فهد"},
          {"footer", "شكرًا لزيارتكم"},
          {"items", items},
          {"totalMinor", total},
          {"tenders", Json::array({{{"accountName", "الصندوق"},
                                    {"kind", "received"},
                                    {"currency", "SAR"},
                                    {"minor", total}}})}};
}

// The text of the rows, one line each, for the baseline.
std::string rowsText(const std::vector<ReceiptRow>& rows) {
  std::string text;
  for (const ReceiptRow& row : rows) {
    text += row.text;
    if (row.columns)
      text += " " + row.columns->quantity + " " + row.columns->total;
    if (row.amount)
      text += " " + *row.amount;
    text += "\n";
  }
  return text;
}

void compare(const std::string& name, int lines, const ReceiptFonts& fonts,
             const testing::TempDir& folder, const std::string& fontConfig) {
  ReceiptRenderer renderer(fonts);
  const std::vector<ReceiptRow> rows = printDocumentRows(readPosPrintDocument(arabicSale(lines)));
  const ReceiptPaper paper;
  renderer.render(rows, paper, "ar");  // warm: faces, shaping caches
  double ours = 1e9;
  for (int run = 0; run < 5; ++run) {
    ours = std::min(ours, bench::timeSeconds([&] { renderer.render(rows, paper, "ar"); }));
  }
  const std::string textFile = (folder.path() / (name + ".txt")).string();
  std::ofstream(textFile) << rowsText(rows);
  const std::string command =
      "FONTCONFIG_FILE=" + fontConfig +
      " pango-view -q --font='IBM Plex Sans Arabic 12' --rtl --width=" + "639 --dpi=203 -o " +
      (folder.path() / (name + ".png")).string() + " " + textFile + " >/dev/null 2>&1";
  double baseline = 1e9;
  for (int run = 0; run < 5; ++run) {
    baseline = std::min(baseline, bench::timeSeconds([&] {
                          if (std::system(command.c_str()) != 0)
                            std::fprintf(stderr, "pango-view failed\n");
                        }));
  }
  bench::printComparison(name, ours, baseline);
}

}  // namespace
}  // namespace kestrova::app

int main(int argc, char** argv) {
  using namespace kestrova;
  testing::TempDir folder;
  // pango-view reads fontconfig's configuration: one that knows only the receipt faces.
  const std::string fontConfig = (folder.path() / "fonts.conf").string();
  std::ofstream(fontConfig) << "<?xml version=\"1.0\"?><fontconfig><dir>" KESTROVA_RECEIPT_FONT_DIR
                               "</dir><cachedir>"
                            << (folder.path() / "cache").string() << "</cachedir></fontconfig>";
  const app::ReceiptFonts fonts;
  if (bench::selected(argc, argv, "receipt_10_lines"))
    app::compare("receipt_10_lines", 10, fonts, folder, fontConfig);
  if (bench::selected(argc, argv, "receipt_150_lines"))
    app::compare("receipt_150_lines", 150, fonts, folder, fontConfig);
  return 0;
}
