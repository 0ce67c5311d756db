// The business side's print flow on the real host and a real spooler: a private CUPS scheduler
// with file-backed queues, the project's print helper, the attempt journal in the host's store.
#include "app/printing/receipt_printing.h"

#include <gtest/gtest.h>

#include "app/printing/print_guards.h"
#include "app/printing/printing_error.h"
#include "host/app/host.h"
#include "host/printing/printing_service.h"
#include "shell/in_process_bridge.h"
#include "testing/private_cups_scheduler.h"
#include "testing/temp_dir.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace kestrova::app {
namespace {

constexpr const char* kScope = R"(["account-1","shop.db","install-1","reg-1","printing-v1"])";

Json rollConfiguration(const std::string& queue, bool autoPrint, const std::string& revision) {
  return {{"schemaVersion", 1},
          {"adapter", "os-queue"},
          {"printerId", queue},
          {"revision", revision},
          {"autoPrint", autoPrint},
          {"paper",
           {{"widthMm", 80},
            {"dpi", 203},
            {"printableWidthMm", 72},
            {"leftMm", 4},
            {"topMm", 3},
            {"bottomMm", 5}}}};
}

Json saleDocument(const std::string& receiptId) {
  return {{"schemaVersion", 1},
          {"kind", "sale"},
          {"receiptId", receiptId},
          {"registerSyncId", "reg-1"},
          {"reference", "MAIN-L01-000007"},
          {"completedAt", "2027-01-05T09:30:00.000Z"},
          {"locale", "ar"},
          {"timeZone", "Asia/Amman"},
          {"currency", "JOD"},
          {"registerName", "دكان الحي"},
          {"items", Json::array({{{"name", "حليب"},
                                  {"unit", "lt"},
                                  {"quantity", 2},
                                  {"unitPriceMinor", 8500},
                                  {"netMinor", 17000}}})},
          {"totalMinor", 17000},
          {"tenders", Json::array({{{"accountName", "الصندوق"},
                                    {"kind", "received"},
                                    {"currency", "JOD"},
                                    {"minor", 20000}}})}};
}

class ReceiptPrintingFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new ReceiptFonts(); }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  void SetUp() override {
    const std::string unavailable = cups_.start();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable << ": the print flow is not tested";
    cups_.addQueue("Roll", testing::PrivateCupsScheduler::rollPpd(true));
    cups_.addQueue("NoPdf",
                   testing::PrivateCupsScheduler::rollPpd(true, "application/vnd.kestrova-test"));
    auto environment = host::HostEnvironment::headlessUnder(temp_.path() / "home");
    auto options = std::make_shared<host::PrintingOptions>();
    options->helperProgram = KESTROVA_PRINT_HELPER_BUILD_PATH;
    environment.printing = options;
    host_ = std::make_unique<host::Host>(std::move(environment));
    bridge_ = std::make_unique<InProcessBridge>(*host_);
    printing_ = std::make_unique<ReceiptPrinting>(*bridge_, *fonts_, clock_);
  }

  // Stores the scope's printer setup, as the set-up screen does.
  void configure(const Json& configuration) {
    const Json current =
        bridge_->invoke("printing_read", {{"request", {{"scope", kScope}}}})["configuration"];
    bridge_->invoke("printing_configure",
                    {{"request",
                      {{"scope", kScope},
                       {"configuration", configuration},
                       {"expectedRevision", current.is_null() ? Json() : current["revision"]}}}});
  }

  PrintRequest request(const Json& configuration, const std::string& receiptId) {
    return PrintRequest{kScope, configuration, saleDocument(receiptId), "MAIN-L01-000007",
                        std::nullopt};
  }

  size_t jobs(const std::string& queue) { return cups_.finishedJobs(queue).size(); }

  static ReceiptFonts* fonts_;
  testing::TempDir temp_;
  testing::PrivateCupsScheduler cups_{temp_.path()};
  SystemClock clock_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<InProcessBridge> bridge_;
  std::unique_ptr<ReceiptPrinting> printing_;
};

ReceiptFonts* ReceiptPrintingFlow::fonts_ = nullptr;

TEST_F(ReceiptPrintingFlow, ASalePrintsOnceAndAReprintIsAMarkedCopy) {
  const Json configuration = rollConfiguration("Roll", true, "rev-1");
  configure(configuration);
  const std::optional<AutomaticPrint> print =
      printing_->reserveAfterSale(request(configuration, "sale-1"), 1);
  ASSERT_TRUE(print.has_value());
  EXPECT_EQ(print->original["status"], "waiting");
  const std::vector<Json> outcomes = printing_->submitAfterSale(*print);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0]["status"], "accepted") << outcomes[0].dump();
  EXPECT_EQ(jobs("Roll"), 1u);
  // The printed page is the roll's width: 80 mm is 226.77 pt.
  const auto pages = cups_.printedPages("Roll");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].first, 226.77, 1.0);

  // The same sale again (a retried hook, a second tap): its original exists, nothing is sent.
  EXPECT_FALSE(printing_->reserveAfterSale(request(configuration, "sale-1"), 1).has_value());
  EXPECT_EQ(jobs("Roll"), 1u);

  // The user's print of the same receipt is a reprint under a new id, marked as a copy.
  const Json reprint = printing_->printManually(request(configuration, "sale-1"));
  EXPECT_EQ(reprint["purpose"], "reprint");
  EXPECT_EQ(reprint["status"], "accepted");
  EXPECT_NE(reprint["id"], outcomes[0]["id"]);
  EXPECT_EQ(jobs("Roll"), 2u);
  const std::vector<ReceiptRow> rows =
      ReceiptPrinting::documentRows(saleDocument("sale-1"), /*copy=*/true);
  const auto title = std::find_if(rows.begin(), rows.end(),
                                  [](const ReceiptRow& r) { return r.style == RowStyle::title; });
  ASSERT_NE(title, rows.end());
  EXPECT_EQ((title + 1)->text, "نسخة — إعادة طباعة");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const ReceiptRow& r) { return r.text == "نسخة — إعادة طباعة"; }),
            1);
}

TEST_F(ReceiptPrintingFlow, AnUnknownOutcomeIsNeverSentAgainByItself) {
  // The spooler takes the job and then refuses its document: the outcome is unknown.
  const Json configuration = rollConfiguration("NoPdf", false, "rev-1");
  configure(configuration);
  const Json first = printing_->printManually(request(configuration, "sale-2"));
  ASSERT_EQ(first["status"], "unknown") << first.dump();
  EXPECT_EQ(first["errorCode"], "printing.outcome_unknown");
  const size_t jobsAfterFirst = jobs("NoPdf");
  // Submitting the same attempt again sends nothing and answers it as recorded.
  EXPECT_EQ(printing_->submitAttempt(first)["status"], "unknown");
  EXPECT_EQ(jobs("NoPdf"), jobsAfterFirst);
  // Only the user's new request prints, as a reprint with its own id.
  const Json second = printing_->printManually(request(configuration, "sale-2"));
  EXPECT_EQ(second["purpose"], "reprint");
  EXPECT_NE(second["id"], first["id"]);
}

TEST_F(ReceiptPrintingFlow, CopiesPrintUntilTheFirstThatIsNotAccepted) {
  const Json configuration = rollConfiguration("Roll", true, "rev-1");
  configure(configuration);
  const std::optional<AutomaticPrint> print =
      printing_->reserveAfterSale(request(configuration, "sale-3"), 3);
  ASSERT_TRUE(print.has_value());
  ASSERT_EQ(print->copyIds.size(), 2u);
  EXPECT_EQ(print->original["copyIds"], Json(print->copyIds));
  const std::vector<Json> outcomes = printing_->submitAfterSale(*print);
  ASSERT_EQ(outcomes.size(), 3u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i]["status"], "accepted");
    EXPECT_EQ(outcomes[i]["purpose"], i == 0 ? "original" : "reprint");
  }
  EXPECT_EQ(outcomes[1]["id"], print->copyIds[0]);
  EXPECT_EQ(jobs("Roll"), 3u);

  // A printer that does not print automatically gets nothing reserved after a sale.
  const Json manualOnly = rollConfiguration("Roll", false, "rev-2");
  configure(manualOnly);
  EXPECT_FALSE(printing_->reserveAfterSale(request(manualOnly, "sale-4"), 1).has_value());
}

TEST_F(ReceiptPrintingFlow, APrinterSetupChangedSinceReservingGetsAFreshAttempt) {
  Json configuration = rollConfiguration("Roll", false, "rev-1");
  configure(configuration);
  // An original prepared for revision 1 but never sent (the app closed before submitting).
  PrintRequest stale = request(configuration, "sale-5");
  bridge_->invoke("printing_reserve", {{"request",
                                        {{"attempt",
                                          {{"id", "0b8f4a1e-6f1c-4b5e-9b0e-3c2d1a4f5e60"},
                                           {"scope", kScope},
                                           {"receiptId", "sale-5"},
                                           {"reference", "MAIN-L01-000007"},
                                           {"purpose", "original"},
                                           {"automatic", false},
                                           {"status", "prepared"},
                                           {"createdAt", "2027-01-05T09:30:00.000Z"},
                                           {"configuration", configuration},
                                           {"document", stale.document},
                                           {"outputHash", nullptr},
                                           {"rendererVersion", nullptr},
                                           {"jobId", nullptr},
                                           {"errorCode", nullptr}}}}}});
  configuration["revision"] = "rev-2";
  configure(configuration);
  const Json printed = printing_->printManually(request(configuration, "sale-5"));
  EXPECT_EQ(printed["purpose"], "reprint");
  EXPECT_EQ(printed["status"], "accepted");
  EXPECT_EQ(jobs("Roll"), 1u);
}

TEST_F(ReceiptPrintingFlow, TheHostChecksTheArtifactAgainstThePaperItIsFor) {
  Json narrow = rollConfiguration("Roll", false, "rev-1");
  narrow["paper"]["widthMm"] = 58;
  narrow["paper"]["printableWidthMm"] = 48;
  narrow["paper"]["leftMm"] = 5;
  configure(narrow);
  const Json reserved =
      bridge_->invoke("printing_reserve", {{"request",
                                            {{"attempt",
                                              {{"id", "5b1f3c2d-7e8a-4b6c-9d0e-1f2a3b4c5d6e"},
                                               {"scope", kScope},
                                               {"receiptId", "sale-9"},
                                               {"reference", "MAIN-L01-000009"},
                                               {"purpose", "original"},
                                               {"automatic", false},
                                               {"status", "prepared"},
                                               {"createdAt", "2027-01-05T09:30:00.000Z"},
                                               {"configuration", narrow},
                                               {"document", saleDocument("sale-9")},
                                               {"outputHash", nullptr},
                                               {"rendererVersion", nullptr},
                                               {"jobId", nullptr},
                                               {"errorCode", nullptr}}}}}});
  const auto submit = [&](const Json& paperOf) {
    const PrintArtifact artifact = printing_->render(saleDocument("sale-9"), paperOf, false);
    return bridge_->invoke(
        "printing_submit",
        {{"request",
          {{"scope", kScope}, {"attemptId", reserved["id"]}, {"artifact", artifact.toJson()}}}});
  };
  // Rendered for an 80 mm roll, refused for the 58 mm one; rendered for it, accepted.
  try {
    submit(rollConfiguration("Roll", false, "rev-1"));
    ADD_FAILURE() << "an 80 mm artifact was accepted for a 58 mm roll";
  } catch (const HostRejection& rejection) {
    EXPECT_STREQ(rejection.what(), "printing.invalid_artifact");
  }
  EXPECT_EQ(submit(narrow)["status"], "accepted");
  EXPECT_EQ(jobs("Roll"), 1u);
}

TEST_F(ReceiptPrintingFlow, AnInvoiceTooLongForARollIsSaidSo) {
  const Json configuration = rollConfiguration("Roll", false, "rev-1");
  configure(configuration);
  Json rows = Json::array();
  for (int i = 0; i < 400; ++i)
    rows.push_back({{"text", "Line " + std::to_string(i)}, {"style", "body"}});
  PrintRequest invoice{kScope, configuration,
                       Json{{"schemaVersion", 1},
                            {"receiptId", "invoice:inv-1:sub-1"},
                            {"locale", "en"},
                            {"rows", rows}},
                       "INV-0001", std::nullopt};
  try {
    printing_->printInvoice(invoice, 1);
    FAIL() << "a 400-line invoice printed on a roll";
  } catch (const PrintingError& error) {
    EXPECT_EQ(error.code(), "printing.invoice_too_long");
  }
  EXPECT_EQ(jobs("Roll"), 0u);
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

// Operational jobs and output guards need only the host's settings documents, no printer.
class PrintGuardsTest : public ::testing::Test {
 protected:
  PrintGuardsTest()
      : host_(host::HostEnvironment::headlessUnder(temp_.path() / "home")),
        bridge_(host_),
        guards_(bridge_, clock_) {}

  std::string errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      if (const auto* printing = dynamic_cast<const PrintingError*>(&error))
        return printing->code();
      return error.what();
    }
    return "no error";
  }

  testing::TempDir temp_;
  host::Host host_;
  InProcessBridge bridge_;
  SystemClock clock_;
  PrintGuards guards_;
};

TEST_F(PrintGuardsTest, AJobRunsOnceFromPreparedAndRecordsWhatBecameOfIt) {
  const std::string revision = guards_.prepareJob(kScope, "job-1", Json{{"what", "shelf labels"}});
  EXPECT_EQ(guards_.read(std::string(kScope) + ":job:job-1")["status"], "prepared");
  EXPECT_EQ(errorOf([&] {
              guards_.runJob(kScope, "job-1", "an older revision",
                             [] { return std::string("accepted"); });
            }),
            "printing.outcome_unknown");
  int outputs = 0;
  EXPECT_EQ(guards_.runJob(kScope, "job-1", revision,
                           [&] {
                             ++outputs;
                             return std::string("accepted");
                           }),
            "accepted");
  const Json job = guards_.read(std::string(kScope) + ":job:job-1");
  EXPECT_EQ(job["status"], "accepted");
  EXPECT_EQ(job["snapshot"]["what"], "shelf labels");
  // Once run, never again: its revision moved on and it is no longer prepared.
  EXPECT_EQ(errorOf([&] {
              guards_.runJob(kScope, "job-1", revision, [&] {
                ++outputs;
                return std::string("accepted");
              });
            }),
            "printing.outcome_unknown");
  EXPECT_EQ(outputs, 1);

  // An output that throws may have printed: the job is unknown.
  const std::string second = guards_.prepareJob(kScope, "job-2", Json());
  EXPECT_EQ(errorOf([&] {
              guards_.runJob(kScope, "job-2", second,
                             []() -> std::string { throw std::runtime_error("socket closed"); });
            }),
            "socket closed");
  EXPECT_EQ(guards_.read(std::string(kScope) + ":job:job-2")["status"], "unknown");
}

TEST_F(PrintGuardsTest, AGuardHoldsBackAnOutputUntilTheLastOneFinished) {
  EXPECT_EQ(guards_.runGuarded(kScope, "daily-report", [] { return std::string("accepted"); }),
            "finished");
  EXPECT_EQ(guards_.runGuarded(kScope, "daily-report", [] { return std::string("failed"); }),
            "unknown");
  int outputs = 0;
  const auto count = [&] {
    ++outputs;
    return std::string("accepted");
  };
  EXPECT_EQ(errorOf([&] { guards_.runGuarded(kScope, "daily-report", count); }),
            "printing.outcome_unknown");
  EXPECT_EQ(outputs, 0);
  EXPECT_EQ(guards_.runGuarded(kScope, "daily-report", count, /*force=*/true), "finished");
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(guards_.read(std::string(kScope) + ":output:daily-report")["status"], "finished");
}

}  // namespace
}  // namespace kestrova::app
