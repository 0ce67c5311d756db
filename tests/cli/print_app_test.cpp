// Printing from the business console and from `kestrova print`, as separate processes, on a
// private CUPS scheduler whose queues print to files.
#include <gtest/gtest.h>

#include "testing/label_setup.h"
#include "testing/private_cups_scheduler.h"
#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

using testing::jsonLines;
using testing::runKestrova;
using testing::shellQuoted;

Json rollSetup(const std::string& queue) {
  return {{"schemaVersion", 1},
          {"adapter", "os-queue"},
          {"printerId", queue},
          {"revision", "r1"},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 58},
            {"dpi", 203},
            {"printableWidthMm", 48},
            {"leftMm", 5},
            {"topMm", 3},
            {"bottomMm", 5}}}};
}

Json saleDocument() {
  return Json::parse(R"({"schemaVersion":1,"kind":"sale","receiptId":"sale-7",
    "reference":"MAIN-L01-000007","completedAt":"2027-01-05T09:30:00Z","locale":"en",
    "timeZone":"UTC","currency":"USD","registerName":"Corner Shop",
    "items":[{"name":"Tea","unit":"box","quantity":2,"unitPriceMinor":25000,"netMinor":50000}],
    "totalMinor":50000,
    "tenders":[{"accountName":"Cash","kind":"received","currency":"USD","minor":50000}]})");
}

// Two 48 × 30 mm labels across a 100 mm sheet, gap paper, 203 dpi, on the queue.
Json labelSetup(const std::string& queue) {
  return testing::twoAcrossLabelSetup(queue);
}

Json labelSheet() {
  return Json::parse(R"([{"barcode":"012345678905","name":"Arabic coffee","price":"18.75 SAR"},
    {"barcode":"6281000000017","name":"قهوة عربية","price":"١٨٫٧٥ ر.س"},
    {"barcode":"TEA-42","name":"Green tea","price":null}])");
}

std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

class PrintAppTest : public testing::ActivatedWorkspaceTest {
 protected:
  void SetUp() override {
    testing::ActivatedWorkspaceTest::SetUp();
    const std::string unavailable = cups_.start();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable << ": console printing is not tested";
    cups_.addQueue("Roll", testing::PrivateCupsScheduler::rollPpd(true));
  }

  testing::TempDir spool_;
  testing::PrivateCupsScheduler cups_{spool_.path()};
};

TEST_F(PrintAppTest, AReceiptPrintsOnceThenAsReprintsAndAnInvoiceFitsTheRoll) {
  const std::vector<Json> answers = app(
      request("prints.receipt", {{"register", "reg-1"}, {"document", saleDocument()}}) +
      request("printers.configure", {{"register", "reg-1"}, {"configuration", rollSetup("Roll")}}) +
      request("printers.get", {{"register", "reg-1"}}) +
      request("prints.receipt", {{"register", "reg-1"}, {"document", saleDocument()}}) +
      request("prints.receipt", {{"register", "reg-1"}, {"document", saleDocument()}}) +
      request("customers.create", {{"name", "Salma"}}) +
      request(
          "invoices.create",
          {{"input",
            {{"partyId", 1},
             {"currency", "USD"},
             {"issuedAt", "2027-01-05"},
             {"paymentType", "credit"},
             {"items",
              Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", "12.50"}}})}}}}) +
      request("prints.invoice", {{"register", "reg-1"}, {"kind", "invoices"}, {"id", 1}}) +
      request("prints.test-page", {{"register", "reg-1"}}) +
      request("prints.list", {{"register", "reg-1"}, {"receiptId", "sale-7"}}) +
      request("prints.render",
              {{"document", saleDocument()}, {"configuration", rollSetup("Roll")}}));
  ASSERT_EQ(answers.size(), 11u);
  // Before the register has a printer, nothing is reserved.
  EXPECT_EQ(answers[0]["error"]["code"], "printing.invalid_configuration") << answers[0].dump();
  EXPECT_EQ(answers[2]["ok"]["configuration"], rollSetup("Roll"));
  EXPECT_EQ(answers[3]["ok"]["purpose"], "original") << answers[3].dump();
  EXPECT_EQ(answers[3]["ok"]["status"], "accepted");
  EXPECT_FALSE(answers[3]["ok"].contains("document"));
  EXPECT_EQ(answers[4]["ok"]["purpose"], "reprint");
  EXPECT_EQ(answers[4]["ok"]["status"], "accepted");
  ASSERT_TRUE(answers[7]["ok"].is_array()) << answers[7].dump();
  EXPECT_EQ(answers[7]["ok"][0]["status"], "accepted");
  EXPECT_EQ(answers[7]["ok"][0]["reference"], answers[6]["ok"]["number"]);
  EXPECT_EQ(answers[8]["ok"]["purpose"], "test");
  EXPECT_EQ(answers[8]["ok"]["status"], "accepted");
  EXPECT_EQ(answers[9]["ok"].size(), 2u);
  EXPECT_EQ(answers[10]["ok"]["widthPx"], 464);
  EXPECT_EQ(answers[10]["ok"]["rendererVersion"], "raster-4");
  // Original, reprint, invoice and test page: four jobs on the queue, all printed.
  const auto jobs = cups_.finishedJobs("Roll");
  ASSERT_EQ(jobs.size(), 4u);
  for (const auto& job : jobs)
    EXPECT_EQ(job.state, 9) << job.title;  // completed
}

TEST_F(PrintAppTest, ASheetOfLabelsPrintsOnALabelPrinterAndEachSheetIsANewPrint) {
  cups_.addQueue("Labels", testing::PrivateCupsScheduler::rollPpd(true));
  const std::vector<Json> answers = app(
      request("printers.configure",
              {{"register", "labels"}, {"configuration", labelSetup("Labels")}}) +
      request("prints.labels", {{"register", "labels"}, {"labels", labelSheet()}}) +
      request("prints.labels", {{"register", "labels"}, {"labels", labelSheet()}}) +
      request("prints.labels", {{"register", "labels"},
                                {"labels", Json::parse(R"([{"barcode":"café","name":"x"}])")}}));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1]["ok"]["status"], "accepted") << answers[1].dump();
  EXPECT_EQ(answers[2]["ok"]["status"], "accepted") << answers[2].dump();
  EXPECT_NE(answers[1]["ok"]["id"], answers[2]["ok"]["id"]);
  EXPECT_EQ(answers[3]["error"]["code"], "barcodes.invalidBarcode") << answers[3].dump();
  // Three labels in two columns: two rows, two pages of 48 + 2 + 48 mm across.
  const auto jobs = cups_.finishedJobs("Labels");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(cups_.printedPages("Labels").size(), 2u);
}

// What the printer set-up screen asks: the installed queues, and a network printer checked or
// sent its test page, refused before anything is dialled when its address is outside the local
// network or its model is not one the host drives.
TEST_F(PrintAppTest, TheSetUpListsTheQueuesAndRefusesNetworkPrintersItCannotDrive) {
  const std::vector<Json> answers =
      app(request("printers.installed", Json::object()) +
          request("printers.network-check",
                  {{"endpoint", "tcp://8.8.8.8:9100"}, {"modelId", "xprinter-xp-k200"}}) +
          request("printers.network-test",
                  {{"endpoint", "tcp://10.0.0.5:9100"}, {"modelId", "no-such-model"}}) +
          request("printers.network-check", {{"endpoint", "tcp://10.0.0.5:9100"}}));
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0]["ok"].is_array()) << answers[0].dump();
  ASSERT_EQ(answers[0]["ok"].size(), 1u) << answers[0].dump();
  EXPECT_EQ(answers[0]["ok"][0]["id"], "Roll");
  EXPECT_EQ(answers[0]["ok"][0]["name"], "Roll");
  EXPECT_EQ(answers[1]["error"]["code"], "printing.invalid_network_address") << answers[1].dump();
  EXPECT_EQ(answers[2]["error"]["code"], "printing.network_model_required") << answers[2].dump();
  EXPECT_EQ(answers[3]["error"]["code"], "console.invalid_argument") << answers[3].dump();
}

TEST(PrintCommandTest, WritesThePngAndPdfOfADocument) {
  testing::TempDir root;
  const std::filesystem::path document = root.path() / "receipt.json";
  std::ofstream(document) << saleDocument().dump();
  const std::filesystem::path png = root.path() / "receipt.png";
  const std::filesystem::path pdf = root.path() / "receipt.pdf";
  const testing::ProcessResult printed = runKestrova(
      "print " + shellQuoted(document.string()) + " --png " + shellQuoted(png.string()) +
          " --pdf " + shellQuoted(pdf.string()) + " --width 58",
      "", root);
  ASSERT_EQ(printed.status, 0) << printed.err;
  const Json geometry = Json::parse(printed.out);
  EXPECT_EQ(geometry["widthPx"], 464);
  std::ifstream pngIn(png, std::ios::binary);
  std::string pngBytes(std::istreambuf_iterator<char>(pngIn), {});
  EXPECT_EQ(pngBytes.substr(0, 4), "\x89PNG");
  std::ifstream pdfIn(pdf, std::ios::binary);
  std::string pdfBytes(std::istreambuf_iterator<char>(pdfIn), {});
  EXPECT_EQ(pdfBytes.substr(0, 8), "%PDF-1.4");

  std::ofstream(root.path() / "bad.json") << R"({"kind":"loan"})";
  const testing::ProcessResult refused =
      runKestrova("print " + shellQuoted((root.path() / "bad.json").string()), "", root);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("printing.invalid_document"), std::string::npos) << refused.err;
  // A sheet of labels needs a label printer's set-up; its barcodes read back.
  std::ofstream(root.path() / "labels.json") << Json{{"labels", labelSheet()}}.dump();
  std::ofstream(root.path() / "setup.json") << labelSetup("Labels").dump();
  const std::filesystem::path sheet = root.path() / "labels.png";
  const testing::ProcessResult labels =
      runKestrova("print " + shellQuoted((root.path() / "labels.json").string()) + " --setup " +
                      shellQuoted((root.path() / "setup.json").string()) + " --png " +
                      shellQuoted(sheet.string()),
                  "", root);
  ASSERT_EQ(labels.status, 0) << labels.err;
  EXPECT_EQ(Json::parse(labels.out)["pageCount"], 2);
  if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
    const testing::CommandResult scanned =
        testing::runShellCommand("zbarimg -q --raw " + shellQuoted(sheet.string()));
    for (const char* code : {"012345678905", "6281000000017", "TEA-42"})
      EXPECT_NE(scanned.out.find(code), std::string::npos) << code << " in " << scanned.out;
  } else {
    std::cerr << "zbarimg is not installed: the label sheet's barcodes are not read back\n";
  }
  EXPECT_EQ(
      runKestrova("print " + shellQuoted((root.path() / "labels.json").string()), "", root).status,
      1);
  EXPECT_EQ(runKestrova("print", "", root).status, 2);
  EXPECT_EQ(runKestrova("print a.json --dpi 100", "", root).status, 2);
  EXPECT_EQ(
      runKestrova("print " + shellQuoted((root.path() / "missing.json").string()), "", root).status,
      1);
}

}  // namespace
}  // namespace kestrova
