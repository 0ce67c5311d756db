#include "app/printing/label_renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/printing/raster_pdf.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "printing_test_support.h"
#include "testing/label_setup.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

using testing::errorKey;

// Two 48 × 30 mm labels across a 100 mm sheet, gap paper, 203 dpi.
Json labelConfiguration(std::string_view adapter = "os-queue") {
  return kestrova::testing::twoAcrossLabelSetup("Labels", std::string(adapter));
}

const std::vector<ProductLabel>& sheetLabels() {
  static const std::vector<ProductLabel> labels = {
      {"012345678905", "Arabic coffee 250 g", std::string("18.75 SAR")},
      {"6281000000017", "قهوة عربية فاخرة محمصة ٢٥٠ غرام", std::string("١٨٫٧٥ ر.س")},
      {"TEA-42-G", "Green tea, loose leaf, tin of one hundred grams", std::nullopt},
      {"x123456y", "تمر سكري", std::string("32 SAR")},
      // One word longer than a line: broken between graphemes.
      {"A1", "Medjool-dates-extra-large-premium-selection", std::nullopt},
      {"ZT-9", "زيت زيتون بكر ممتاز معصور على البارد من الشمال", std::nullopt},
  };
  return labels;
}

// The CODE-128 texts zbarimg reads in an image, or nothing when zbarimg is not installed.
std::optional<std::multiset<std::string>> zbarCodes(const std::filesystem::path& png) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0)
    return std::nullopt;
  const auto result = kestrova::testing::runShellCommand(
      "zbarimg -q " + kestrova::testing::shellQuoted(png.string()) + " 2>/dev/null");
  std::multiset<std::string> codes;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("CODE-128:", 0) == 0)
      codes.insert(line.substr(9));
  }
  return codes;
}

bool haveQpdf() {
  return std::system("command -v qpdf >/dev/null 2>&1") == 0;
}

// The stream of object `number` in a PDF written by this program (its /Length gives the size).
std::string pdfStream(const std::string& pdf, int number) {
  const size_t object = pdf.find("\n" + std::to_string(number) + " 0 obj\n");
  const size_t length = pdf.find("/Length ", object);
  const size_t start = pdf.find("stream\n", length) + 7;
  const size_t size = std::stoul(pdf.substr(length + 8));
  return pdf.substr(start, size);
}

std::string inflated(const std::string& compressed, size_t size) {
  std::string raw(size, '\0');
  uLongf rawSize = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                       reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
            Z_OK);
  raw.resize(rawSize);
  return raw;
}

struct PngReader {
  std::string_view bytes;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes.size() - reader->at < length)
    return CAIRO_STATUS_READ_ERROR;
  std::copy_n(reader->bytes.data() + reader->at, length, data);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// The PNG's pixels from row `top`, `height` rows, as packed RGB.
std::string pngRgbBand(const std::string& png, int top, int height) {
  PngReader reader{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::string rgb;
  for (int y = top; y < top + height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<char>((row[x] >> 16) & 0xFF));
      rgb.push_back(static_cast<char>((row[x] >> 8) & 0xFF));
      rgb.push_back(static_cast<char>(row[x] & 0xFF));
    }
  }
  cairo_surface_destroy(surface);
  return rgb;
}

// The width and height in a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
  const auto number = [&](size_t at) {
    int value = 0;
    for (size_t i = at; i < at + 4; ++i)
      value = value * 256 + static_cast<unsigned char>(png.at(i));
    return value;
  };
  return {number(16), number(20)};
}

class LabelRendering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new ReceiptFonts(); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  PrintArtifact render(const std::vector<ProductLabel>& labels, const Json& configuration) {
    LabelRenderer renderer(*fonts_);
    return renderer.render(labels, readLabelPrintSetup(configuration));
  }

  // Writes the file to the folder KESTROVA_PRINT_OUTPUT names (for a person to look at), else to
  // the test's own folder.
  std::filesystem::path keep(const std::string& bytes, const std::string& name) {
    const char* kept = std::getenv("KESTROVA_PRINT_OUTPUT");
    const std::filesystem::path folder = kept ? std::filesystem::path(kept) : temp_.path();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  }

  static ReceiptFonts* fonts_;
  kestrova::testing::TempDir temp_;
};

ReceiptFonts* LabelRendering::fonts_ = nullptr;

TEST_F(LabelRendering, EveryBarcodeOfASheetScansBackToItsText) {
  std::multiset<std::string> expected;
  for (const ProductLabel& label : sheetLabels())
    expected.insert(label.barcode);
  for (int dpi : {203, 300}) {
    Json configuration = labelConfiguration();
    configuration["paper"]["dpi"] = dpi;
    const PrintArtifact artifact = render(sheetLabels(), configuration);
    const double pxPerMm = dpi / 25.4;
    EXPECT_EQ(artifact.widthPx, static_cast<int>(std::lround(100 * pxPerMm))) << dpi;
    EXPECT_EQ(artifact.pageCount, 3) << dpi;  // six labels, two to a row
    EXPECT_EQ(artifact.heightPx, 3 * static_cast<int>(std::lround(30 * pxPerMm))) << dpi;
    EXPECT_DOUBLE_EQ(artifact.heightMm, 30);
    EXPECT_EQ(artifact.rendererVersion, "product-labels-2");
    EXPECT_EQ(artifact.outputHash,
              sha256Hex("product-labels-2:" + artifact.pngBase64 + ":" + artifact.pdfBase64));
    EXPECT_EQ(base64Decode(artifact.pngBase64), artifact.png);
    EXPECT_EQ(base64Decode(artifact.pdfBase64), artifact.pdf);
    EXPECT_EQ(artifact.toJson()["pageCount"], 3);

    const std::string name = "label-sheet-" + std::to_string(dpi);
    const std::filesystem::path png = keep(artifact.png, name + ".png");
    const std::filesystem::path pdf = keep(artifact.pdf, name + ".pdf");
    if (const auto codes = zbarCodes(png)) {
      EXPECT_EQ(*codes, expected) << dpi;
    } else {
      std::cerr << "zbarimg is not installed: the barcode scan is skipped\n";
    }
    if (haveQpdf()) {
      EXPECT_EQ(kestrova::testing::runShellCommand(
                    "qpdf --check " + kestrova::testing::shellQuoted(pdf.string()) + " >/dev/null")
                    .status,
                0)
          << dpi;
      EXPECT_EQ(kestrova::testing::runShellCommand("qpdf --show-npages " +
                                                   kestrova::testing::shellQuoted(pdf.string()))
                    .out,
                "3\n");
    } else {
      std::cerr << "qpdf is not installed: the PDF structure check is skipped\n";
    }
  }
}

TEST_F(LabelRendering, APreviewIsOneLabelThatScans) {
  LabelRenderer renderer(*fonts_);
  const std::string png =
      renderer.previewPng(sheetLabels()[1], readLabelPrintSetup(labelConfiguration()));
  // One 48 × 30 mm label at 203 dpi.
  EXPECT_EQ(pngSize(png), std::make_pair(384, 240));
  if (const auto codes = zbarCodes(keep(png, "label-preview.png"))) {
    EXPECT_EQ(*codes, std::multiset<std::string>{"6281000000017"});
  }
}

TEST_F(LabelRendering, IdenticalRowsShareOneImageThatHoldsTheRowsPixels) {
  Json configuration = labelConfiguration();
  configuration["labelStock"]["columns"] = 1;
  configuration["labelStock"]["tracking"] = "continuous";
  const ProductLabel tea{"TEA-42", "Green tea", std::string("9.50 SAR")};
  const ProductLabel dates{"DATES-7", "تمر", std::nullopt};
  const PrintArtifact artifact = render({tea, tea, dates, tea}, configuration);
  // Continuous paper: every page is the label and the row gap.
  EXPECT_DOUBLE_EQ(artifact.heightMm, 33);
  const int rowHeight = static_cast<int>(std::lround(33 * 203 / 25.4));
  EXPECT_EQ(artifact.heightPx, 4 * rowHeight);

  const std::string& pdf = artifact.pdf;
  std::vector<int> shown;  // the image object of each page, in page order
  for (size_t at = pdf.find("<< /Label "); at != std::string::npos;
       at = pdf.find("<< /Label ", at + 1))
    shown.push_back(std::stoi(pdf.substr(at + 10)));
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0], shown[3]);
  EXPECT_NE(shown[0], shown[2]);
  size_t images = 0;
  for (size_t at = pdf.find("/Subtype /Image"); at != std::string::npos;
       at = pdf.find("/Subtype /Image", at + 1)) {
    ++images;
  }
  EXPECT_EQ(images, 2u);
  // Each image is the raw RGB of its row in the PNG.
  const size_t rowBytes = static_cast<size_t>(artifact.widthPx) * rowHeight * 3;
  EXPECT_EQ(inflated(pdfStream(pdf, shown[0]), rowBytes), pngRgbBand(artifact.png, 0, rowHeight));
  EXPECT_EQ(inflated(pdfStream(pdf, shown[2]), rowBytes),
            pngRgbBand(artifact.png, 2 * rowHeight, rowHeight));
  const std::filesystem::path kept = keep(pdf, "label-shared-rows.pdf");
  if (haveQpdf()) {
    EXPECT_EQ(kestrova::testing::runShellCommand(
                  "qpdf --check " + kestrova::testing::shellQuoted(kept.string()) + " >/dev/null")
                  .status,
              0);
  }
}

TEST_F(LabelRendering, NetworkPrintersGetNoPdfAndTheHashCoversItsAbsence) {
  const PrintArtifact artifact = render({sheetLabels()[0]}, labelConfiguration("network-tcp"));
  EXPECT_TRUE(artifact.pdf.empty());
  EXPECT_TRUE(artifact.pdfBase64.empty());
  EXPECT_EQ(artifact.pageCount, 1);
  EXPECT_EQ(artifact.outputHash, sha256Hex("product-labels-2:" + artifact.pngBase64 + ":"));
  const PrintArtifact spooled = render({sheetLabels()[0]}, labelConfiguration());
  EXPECT_EQ(spooled.png, artifact.png);
  EXPECT_NE(spooled.outputHash, artifact.outputHash);
}

TEST_F(LabelRendering, LabelsThatDoNotFitAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(Json&, std::vector<ProductLabel>&)> change;
    std::string key;
  };
  const ProductLabel plain{"012345678905", "Coffee", std::string("18.75 SAR")};
  const Case cases[] = {
      {"non-ASCII barcode",
       [](Json&, std::vector<ProductLabel>& l) { l.back().barcode = "caf\xc3\xa9"; },
       "barcodes.invalidBarcode"},
      {"empty barcode", [](Json&, std::vector<ProductLabel>& l) { l.back().barcode = ""; },
       "barcodes.invalidBarcode"},
      {"barcode wider than the label",
       [](Json&, std::vector<ProductLabel>& l) { l.back().barcode = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"; },
       "barcodes.barcodeTooWide"},
      {"price wider than the label",
       [](Json&, std::vector<ProductLabel>& l) {
         l.back().price = "1,234,567,890.00 SAR per kilogram";
       },
       "barcodes.priceTooWide"},
      {"name too long for the label height",
       [](Json&, std::vector<ProductLabel>& l) {
         l.back().name =
             "Extra virgin olive oil, cold pressed, from the hills of the north, in a "
             "dark glass bottle of five hundred millilitres with a pouring spout";
       },
       "barcodes.nameTooTall"},
      {"print height above the label",
       [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["printHeightMm"] = 40; },
       "barcodes.printTooTall"},
      {"print height below text and bars",
       [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["printHeightMm"] = 9; },
       "barcodes.printTooShort"},
      {"no labels", [](Json&, std::vector<ProductLabel>& l) { l.clear(); },
       "barcodes.invalidSelection"},
      {"13 rows",
       [&](Json& c, std::vector<ProductLabel>& l) {
         c["labelStock"]["columns"] = 1;
         l.assign(13, plain);
       },
       "barcodes.invalidSelection"},
      {"25 labels in two columns",
       [&](Json&, std::vector<ProductLabel>& l) { l.assign(25, plain); },
       "barcodes.invalidSelection"},
      {"12 rows of tall labels above 12000 px",
       [&](Json& c, std::vector<ProductLabel>& l) {
         c["labelStock"]["heightMm"] = 130;
         l.assign(24, plain);
       },
       "printing.receipt_too_long"},
      {"no label stock", [](Json& c, std::vector<ProductLabel>&) { c.erase("labelStock"); },
       "barcodes.setupRequired"},
      {"five columns", [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["columns"] = 5; },
       "printing.invalid_configuration"},
      {"labels wider than the paper",
       [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["widthMm"] = 49.5; },
       "printing.invalid_configuration"},
      {"padding half the label",
       [](Json& c, std::vector<ProductLabel>&) {
         c["labelStock"]["heightMm"] = 18;
         c["labelStock"]["paddingMm"] = 9;
       },
       "printing.invalid_configuration"},
      {"print height below 8 mm",
       [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["printHeightMm"] = 7.9; },
       "printing.invalid_configuration"},
      {"unknown tracking",
       [](Json& c, std::vector<ProductLabel>&) { c["labelStock"]["tracking"] = "roll"; },
       "printing.invalid_configuration"},
      {"600 dpi", [](Json& c, std::vector<ProductLabel>&) { c["paper"]["dpi"] = 600; },
       "printing.invalid_configuration"},
  };
  for (const Case& c : cases) {
    Json configuration = labelConfiguration();
    std::vector<ProductLabel> labels{plain};
    c.change(configuration, labels);
    EXPECT_EQ(errorKey([&] { render(labels, configuration); }), c.key) << c.what;
  }
  // The limits themselves are allowed: 12 rows, a print height that fills the label.
  Json configuration = labelConfiguration();
  EXPECT_EQ(render(std::vector<ProductLabel>(24, plain), configuration).pageCount, 12);
  configuration["labelStock"]["printHeightMm"] = 27;
  EXPECT_EQ(render({plain}, configuration).pageCount, 1);
}

TEST(ProductLabels, DocumentLabelsAreReadOrRefused) {
  const std::vector<ProductLabel> labels = readProductLabels(Json::parse(
      R"([{"barcode": "A1", "name": "Dates", "price": "4 SAR"}, {"barcode": "B2", "name": "",
          "price": null}])"));
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].barcode, "A1");
  EXPECT_EQ(labels[0].name, "Dates");
  EXPECT_EQ(labels[0].price, std::optional<std::string>("4 SAR"));
  EXPECT_EQ(labels[1].price, std::nullopt);
  for (const char* invalid : {R"({"barcode": "A1"})", R"([{"barcode": 12, "name": "x"}])",
                              R"([{"barcode": "A1"}])", R"([{"barcode": "A1", "name": "x",
                              "price": 4}])",
                              R"(["A1"])"}) {
    EXPECT_EQ(errorKey([&] { readProductLabels(Json::parse(invalid)); }),
              "printing.invalid_document")
        << invalid;
  }
}

TEST(LabelPdf, RowImagesPastTheLimitAreRefused) {
  const std::string atLimit(kMaxLabelPdfImageBytes / 2, 'x');
  const std::vector<PdfRowImage> fits{{atLimit, 1, 1}, {atLimit, 1, 1}};
  const std::string pdf = labelPdf(fits, {0, 1}, 50, 30);
  EXPECT_LE(pdf.size(), kMaxLabelPdfBytes);
  EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  const std::vector<PdfRowImage> tooMuch{{atLimit, 1, 1}, {atLimit + "x", 1, 1}};
  EXPECT_EQ(errorKey([&] { labelPdf(tooMuch, {0, 1}, 50, 30); }), "barcodes.pdfTooLarge");
  EXPECT_THROW(labelPdf(fits, {0, 2}, 50, 30), std::invalid_argument);
  EXPECT_THROW(labelPdf(fits, {}, 50, 30), std::invalid_argument);
}

}  // namespace
}  // namespace kestrova::app
