#include "app/printing/receipt_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/printing/invoice_rows.h"
#include "app/printing/print_document.h"
#include "app/printing/receipt_rows.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

// fontconfig keeps the character sets of the faces it reads in a cache of its own that lives until
// the process ends (only FcFini frees it); that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace kestrova::app {
namespace {

Json receiptDocument(std::string_view locale) {
  const bool arabic = locale == "ar";
  Json document = {
      {"schemaVersion", 1},
      {"kind", "sale"},
      {"receiptId", "7d0c2a8e-1b6f-4c1e-9a43-2f1d5e8b9c10"},
      {"registerSyncId", "reg-1"},
      {"reference", "MAIN-000042"},
      {"completedAt", "2027-01-05T09:30:00.000Z"},
      {"locale", std::string(locale)},
      {"timeZone", "Asia/Riyadh"},
      {"currency", "SAR"},
      {"registerName", arabic ? "بقالة الزاوية" : "Corner Grocery"},
      {"header", arabic ? "شارع الملك فهد ١٢" : "12 King Fahd Road"},
      {"footer", arabic ? "شكرًا لزيارتكم" : "Thank you for shopping with us"},
      {"customerName", arabic ? "أحمد علي" : "Ahmad Ali"},
      {"note", ""},
      {"totalMinor", 487500},
  };
  document["items"] = Json::array({
      {{"name", arabic ? "قهوة عربية ٢٥٠ غرام" : "Arabic coffee 250 g"},
       {"unit", "pack"},
       {"quantity", 2},
       {"unitPriceMinor", 187500},
       {"discountMinor", 0},
       {"netMinor", 375000}},
      {{"name", arabic ? "تمر سكري Premium" : "Sukkari dates, premium box of twelve"},
       {"unit", "box"},
       {"quantity", 1.5},
       {"unitPriceMinor", 100000},
       {"discountMinor", 37500},
       {"netMinor", 112500}},
  });
  document["tenders"] = Json::array({
      {{"accountName", arabic ? "الصندوق" : "Cash drawer"},
       {"kind", "received"},
       {"currency", "SAR"},
       {"minor", 500000}},
      {{"accountName", arabic ? "الصندوق" : "Cash drawer"},
       {"kind", "change"},
       {"currency", "SAR"},
       {"minor", 12500}},
  });
  return document;
}

class ReceiptRendering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new ReceiptFonts(); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  PrintArtifact render(std::string_view locale, const ReceiptPaper& paper = ReceiptPaper{}) {
    ReceiptRenderer renderer(*fonts_);
    const PosPrintDocument document = readPosPrintDocument(receiptDocument(locale));
    return renderer.render(printDocumentRows(document), paper, locale);
  }

  // Writes the artifact's files to the folder KESTROVA_PRINT_OUTPUT names (for a person to look
  // at), else to the test's own folder.
  std::filesystem::path keep(const PrintArtifact& artifact, const std::string& name) {
    const char* kept = std::getenv("KESTROVA_PRINT_OUTPUT");
    const std::filesystem::path folder = kept ? std::filesystem::path(kept) : temp_.path();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary) << artifact.png;
    std::ofstream(folder / (name + ".pdf"), std::ios::binary) << artifact.pdf;
    return folder / name;
  }

  static ReceiptFonts* fonts_;
  testing::TempDir temp_;
};

ReceiptFonts* ReceiptRendering::fonts_ = nullptr;

TEST_F(ReceiptRendering, EnglishAndArabicReceiptsAreBoundArtifactsOfTheRollWidth) {
  for (const char* locale : {"en", "ar"}) {
    const PrintArtifact artifact = render(locale);
    EXPECT_EQ(artifact.widthPx, 639) << locale;
    EXPECT_GT(artifact.heightPx, 300) << locale;
    EXPECT_DOUBLE_EQ(artifact.heightMm, artifact.heightPx * 25.4 / 203);
    EXPECT_EQ(artifact.png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(artifact.pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(base64Decode(artifact.pdfBase64), artifact.pdf);
    EXPECT_EQ(artifact.outputHash,
              sha256Hex("raster-4:" + artifact.pngBase64 + ":" + artifact.pdfBase64));
    EXPECT_NE(printArtifactHash("raster-4", artifact.pngBase64, artifact.pdfBase64 + "A"),
              artifact.outputHash);
    const std::filesystem::path kept = keep(artifact, std::string("sale-receipt-") + locale);
    if (std::system("command -v qpdf >/dev/null 2>&1") == 0) {
      EXPECT_EQ(testing::runShellCommand(
                    "qpdf --check " + testing::shellQuoted(kept.string() + ".pdf") + " >/dev/null")
                    .status,
                0)
          << locale;
    } else {
      std::cerr << "qpdf is not installed: the PDF structure check is skipped\n";
    }
  }
  // At 300 dpi the same roll is 945 px wide.
  EXPECT_EQ(render("en", ReceiptPaper{80, 72, 4, 3, 5, 300}).widthPx, 945);
}

TEST_F(ReceiptRendering, AForeignSaleWithItsRatesRendersInBothLanguages) {
  for (const char* locale : {"en", "ar"}) {
    Json sale = receiptDocument(locale);
    sale["currency"] = "EUR";
    sale["totalMinor"] = 487500;
    sale["saleRate"] = {{"from", "EUR"}, {"to", "SAR"}, {"value", "4.05"}};
    sale["tenders"] = Json::array({{{"accountName", "Card"},
                                    {"kind", "received"},
                                    {"currency", "SAR"},
                                    {"minor", 1974400},
                                    {"rate", sale["saleRate"]}}});
    ReceiptRenderer renderer(*fonts_);
    const PosPrintDocument document = readPosPrintDocument(sale);
    const PrintArtifact artifact = renderer.render(printDocumentRows(document), {}, locale);
    const PrintArtifact plain = renderer.render(
        printDocumentRows(readPosPrintDocument(receiptDocument(locale))), {}, locale);
    EXPECT_EQ(artifact.widthPx, 639) << locale;
    EXPECT_GT(artifact.heightPx, plain.heightPx) << locale << ": the rate lines take room";
    keep(artifact, std::string("foreign-sale-receipt-") + locale);
  }
}

TEST_F(ReceiptRendering, ARefundAndAnInvoiceRenderAsValidArtifacts) {
  Json refund = receiptDocument("ar");
  refund["kind"] = "refund";
  refund["reference"] = "MAIN-RET-000003";
  refund["originalReference"] = "MAIN-000042";
  refund["tenders"] = Json::array(
      {{{"accountName", "الصندوق"}, {"kind", "refund"}, {"currency", "SAR"}, {"minor", 487500}}});
  ReceiptRenderer renderer(*fonts_);
  const PrintArtifact refundArtifact =
      renderer.render(printDocumentRows(readPosPrintDocument(refund)), ReceiptPaper{}, "ar");
  const Json invoice = Json::parse(R"({"title":"Invoice","number":"INV-0007",
    "issuedAt":"2027-01-05","paymentType":"credit","currency":"SAR",
    "party":{"name":"Salma Haddad","phone":"+966 11 555 0101"},
    "lines":[{"name":"Arabic coffee 250 g","quantity":2,"unitPrice":"18.75","lineTotal":"37.50"}],
    "subtotal":"37.50","discount":"0","tax":"5.63","total":"43.13","notes":"","cancelled":false})");
  const PrintArtifact invoiceArtifact = renderer.render(
      invoiceRows(
          invoice,
          InvoiceBranding{"Corner Grocery", "12 King Fahd Road", "011 555 0100", std::nullopt},
          "en"),
      ReceiptPaper{}, "en");
  for (const auto& [name, artifact] : {std::pair{"refund-receipt-ar", &refundArtifact},
                                       std::pair{"invoice-en", &invoiceArtifact}}) {
    EXPECT_EQ(artifact->widthPx, 639) << name;
    EXPECT_EQ(artifact->outputHash,
              sha256Hex("raster-4:" + artifact->pngBase64 + ":" + artifact->pdfBase64));
    const std::filesystem::path kept = keep(*artifact, name);
    if (std::system("command -v qpdf >/dev/null 2>&1") == 0) {
      EXPECT_EQ(testing::runShellCommand(
                    "qpdf --check " + testing::shellQuoted(kept.string() + ".pdf") + " >/dev/null")
                    .status,
                0)
          << name;
    }
  }
  EXPECT_NE(refundArtifact.outputHash, render("ar").outputHash);
}

TEST_F(ReceiptRendering, TheSameDocumentRendersToTheSameBytes) {
  const PrintArtifact first = render("ar");
  const PrintArtifact second = render("ar");
  EXPECT_EQ(first.outputHash, second.outputHash);
}

}  // namespace
}  // namespace kestrova::app
