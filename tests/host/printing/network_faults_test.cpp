// Network printers that misbehave: silence on connecting, writing and reading, connections
// dropped or reset, the label printer in the wrong command language, and endpoints the host must
// not talk to. Each outcome says whether anything may have printed.
#include "host/printing/network_endpoint.h"
#include "network_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

using kestrova::testing::FakePrinter;

constexpr const char* kFaultyReceiptPrinter = "tcp://10.20.30.41:9100";
constexpr const char* kFaultyLabelPrinter = "tcp://10.20.30.42:9100";

Json bigReceipt(uint32_t rows) {
  const TestImage image =
      TestImage::grey(576, rows, [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 == 0; });
  return networkArtifact(image.png(), 576, rows, 576 * 25.4 / 203, rows * 25.4 / 203);
}

Json labelArtifact() {
  const TestImage image =
      TestImage::grey(400, 240, [](uint32_t x, uint32_t y) { return (x / 8 + y / 8) % 2 == 0; });
  return networkArtifact(image.png(), 400, 240, 50, 30, "product-labels-2", 1);
}

const Json kOneLabel = {{"labels", Json::array({"a"})}};

class NetworkFaults : public NetworkPrintingTest {
 protected:
  std::string attemptStatus(const std::string& id) {
    return RawStore(roaming()).scalar("SELECT status FROM attempts WHERE id='" + id + "'");
  }
};

TEST_F(NetworkFaults, SilentConnectIsBoundedAndNothingCanHavePrinted) {
  auto printer = printerAt(kFaultyReceiptPrinter,
                           {FakePrinter::Language::Receipt, FakePrinter::Fault::SilentConnect});
  const Json attempt =
      print(networkReceiptConfiguration(kFaultyReceiptPrinter, 576), bigReceipt(16));
  EXPECT_EQ(attempt["status"], "failed");
  EXPECT_EQ(attempt["errorCode"], "printing.network_connection");
  EXPECT_EQ(rejection(*host_, "printing_network_check", endpointArgs(kFaultyReceiptPrinter)),
            "printing.network_connection");
  EXPECT_EQ(rejection(*host_, "printing_network_test",
                      endpointArgs(kFaultyReceiptPrinter, "xprinter-xp-k200")),
            "printing.network_connection");
}

TEST_F(NetworkFaults, SilenceWhileWritingMakesTheOutcomeUnknown) {
  // A receipt's writes are bounded by the conversation's deadline.
  NetworkTimings timings = testTimings();
  timings.conversation = std::chrono::milliseconds(1'500);
  host_ = makeNetworkHost(timings);
  dialer_->setSendBuffer(4096);
  {
    auto printer = printerAt(kFaultyReceiptPrinter, {FakePrinter::Language::Receipt,
                                                     FakePrinter::Fault::StopReading, 1000});
    const Json attempt =
        print(networkReceiptConfiguration(kFaultyReceiptPrinter, 576), bigReceipt(1500));
    EXPECT_EQ(attempt["status"], "unknown");
    EXPECT_EQ(attempt["errorCode"], "printing.outcome_unknown");
    EXPECT_EQ(printer->connections().at(0).size(), 1000u);
  }
  // A label page that the printer stops taking: its write limit ends the conversation.
  auto label = printerAt(kFaultyLabelPrinter,
                         {FakePrinter::Language::Label, FakePrinter::Fault::StopReading, 2000});
  const Json attempt =
      print(networkLabelConfiguration(kFaultyLabelPrinter), labelArtifact(), kOneLabel);
  EXPECT_EQ(attempt["status"], "unknown");
  EXPECT_EQ(attempt["errorCode"], "printing.outcome_unknown");
}

TEST_F(NetworkFaults, SilentLabelPrinterBeforeAndAfterThePage) {
  // Silent to the first model query: no page was written, so nothing printed.
  auto silent = printerAt(kFaultyLabelPrinter,
                          {FakePrinter::Language::Label, FakePrinter::Fault::SilentReply});
  const Json before =
      print(networkLabelConfiguration(kFaultyLabelPrinter), labelArtifact(), kOneLabel);
  EXPECT_EQ(before["status"], "failed");
  EXPECT_EQ(before["errorCode"], "printing.network_label_mode_required");
  ASSERT_TRUE(silent->waitForConnections(1, std::chrono::seconds(10)));
  EXPECT_EQ(silent->received(), "~!T\r\n");

  // Silent after taking the page: it may have printed.
  FakePrinter::Behaviour quietAfterPage{FakePrinter::Language::Label,
                                        FakePrinter::Fault::SilentReply};
  quietAfterPage.answeredQueries = 1;
  const std::string endpoint = "tcp://10.20.30.43:9100";
  auto printer = printerAt(endpoint, quietAfterPage);
  const Json after = print(networkLabelConfiguration(endpoint), labelArtifact(), kOneLabel);
  EXPECT_EQ(after["status"], "unknown");
  EXPECT_EQ(after["errorCode"], "printing.outcome_unknown");
  ASSERT_TRUE(printer->waitForConnections(1, std::chrono::seconds(10)));
  EXPECT_EQ(kestrova::testing::decodeTspl(printer->received()).size(), 1u);
}

TEST_F(NetworkFaults, ReceiptDroppedAfterPartOfTheJobIsUnknownAndNotResent) {
  // The whole job fits in the kernel's buffers; only listening after the shutdown reveals that
  // the printer threw most of it away.
  auto printer = printerAt(kFaultyReceiptPrinter,
                           {FakePrinter::Language::Receipt, FakePrinter::Fault::DropAfter, 1000});
  configure(networkReceiptConfiguration(kFaultyReceiptPrinter, 576));
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "sale-dropped", "original",
                         networkReceiptConfiguration(kFaultyReceiptPrinter, 576)));
  const Json artifact = bigReceipt(4000);  // 288 KB of raster
  const Json attempt = invoke("printing_submit", submitArgs(id, artifact));
  EXPECT_EQ(attempt["status"], "unknown");
  EXPECT_EQ(attempt["errorCode"], "printing.outcome_unknown");
  EXPECT_EQ(attemptStatus(id), "unknown");
  // Submitting again answers the recorded outcome and sends nothing.
  EXPECT_EQ(invoke("printing_submit", submitArgs(id, artifact)), attempt);
  EXPECT_EQ(dialer_->attempts(kFaultyReceiptPrinter), 1u);
  EXPECT_EQ(printer->connections().size(), 1u);
  EXPECT_EQ(printer->connections().at(0).size(), 1000u);
}

TEST_F(NetworkFaults, LabelPrinterInTheWrongLanguageIsSwitchedThenChecked) {
  auto printer = printerAt(kFaultyLabelPrinter, {FakePrinter::Language::WrongLanguage});
  EXPECT_EQ(invoke("printing_network_check", endpointArgs(kFaultyLabelPrinter)), Json(nullptr));
  EXPECT_TRUE(printer->switched());
  // Silent query, the switch on its own connection, two refused polls while restarting, ready.
  const auto connections = printer->connections();
  ASSERT_GE(connections.size(), 5u);
  EXPECT_EQ(connections[0], "~!T\r\n");
  EXPECT_EQ(connections[1], std::string("\x1f\x1b\x1f\x02\x20\x30\x0d\x0a", 8));
  EXPECT_EQ(connections.back(), "~!T\r\n");
  // The check left its marker: automatic label printing is not refused for setup any more, and
  // the next check finds the printer ready at once.
  EXPECT_TRUE(std::filesystem::exists(localData() / "network-printers-checked"));
  const size_t before = printer->connections().size();
  EXPECT_EQ(invoke("printing_network_check", endpointArgs(kFaultyLabelPrinter)), Json(nullptr));
  EXPECT_EQ(printer->connections().size(), before + 1);
}

TEST_F(NetworkFaults, LabelModeAnswersThatDecideTheCheck) {
  struct Case {
    const char* name;
    FakePrinter::Behaviour behaviour;
    std::string rejection;  // "" for success
    bool switched;
  };
  auto answering = [](std::string reply) {
    FakePrinter::Behaviour behaviour{FakePrinter::Language::Label};
    behaviour.modelReply = std::move(reply);
    return behaviour;
  };
  const std::vector<Case> cases = {
      {"lower case", answering("model:xp-300b\n"), "", false},
      {"padded", answering("  MODEL:XP-300B \r\n"), "", false},
      {"another model", answering("MODEL:XP-420B\r\n"), "printing.network_model_required", false},
      {"not ascii", answering("MODEL:XP-300B\xc2\xa0\r\n"), "printing.network_model_required",
       false},
      {"no line feed in 256 bytes", answering(std::string(300, 'x')),
       "printing.network_model_required", false},
      // A clean close before any byte means "not in label language": switched, then it keeps
      // closing, so the restart window ends.
      {"clean close",
       {FakePrinter::Language::Label, FakePrinter::Fault::CloseOnQuery},
       "printing.network_printer_restarting",
       true},
      // A reset is a read error, never a reason to switch the printer's language.
      {"reset",
       {FakePrinter::Language::Label, FakePrinter::Fault::ResetOnQuery},
       "printing.network_connection",
       false},
  };
  int port = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string endpoint = "tcp://10.20.30." + std::to_string(port++) + ":9100";
    auto printer = printerAt(endpoint, c.behaviour);
    EXPECT_EQ(rejection(*host_, "printing_network_check", endpointArgs(endpoint)), c.rejection);
    EXPECT_EQ(printer->switched(), c.switched);
  }
}

TEST_F(NetworkFaults, EndpointsOutsideThePrivateRuleAreRefusedBeforeConnecting) {
  const std::vector<std::string> refused = {
      "tcp://8.8.8.8:9100",       "tcp://127.0.0.1:9100",     "tcp://192.168.1.0:9100",
      "tcp://192.168.1.255:9100", "tcp://192.168.01.5:9100",  "tcp://192.168.1.5:0",
      "tcp://192.168.1.5:65536",  "tcp://192.168.1.5",        "http://192.168.1.5:9100",
      "tcp://172.32.0.5:9100",    "tcp://192.168.1.5.6:9100", "tcp://192.168.1.5:09100",
      "tcp://256.168.1.5:9100",   " tcp://10.0.0.5:9100",     "tcp://10.0.0.5:9100 ",
  };
  for (const auto& endpoint : refused) {
    SCOPED_TRACE(endpoint);
    for (const char* command : {"printing_network_check", "printing_network_test"}) {
      EXPECT_EQ(rejection(*host_, command, endpointArgs(endpoint)),
                "printing.invalid_network_address");
    }
    EXPECT_EQ(dialer_->attempts(endpoint), 0u);
    Json configuration = networkReceiptConfiguration(kFaultyReceiptPrinter, 576);
    configuration["printerId"] = endpoint;
    EXPECT_EQ(rejection(*host_, "printing_configure",
                        {{"request",
                          {{"scope", kScope},
                           {"configuration", configuration},
                           {"expectedRevision", nullptr}}}}),
              "printing.invalid_network_address");
  }
  for (const std::string endpoint : {"tcp://10.0.0.1:9100", "tcp://172.16.255.254:1",
                                     "tcp://169.254.3.4:65535", "tcp://192.168.0.1:9100"}) {
    EXPECT_TRUE(parseEndpoint(endpoint).has_value()) << endpoint;
  }
  EXPECT_EQ(rejection(*host_, "printing_network_check",
                      endpointArgs(kFaultyLabelPrinter, "xprinter-xp-420b")),
            "printing.network_model_required");
}

TEST_F(NetworkFaults, NetworkConfigurationRules) {
  auto receipt = [](const std::function<void(Json&)>& change) {
    Json c = networkReceiptConfiguration(kFaultyReceiptPrinter, 576);
    change(c);
    return c;
  };
  const std::vector<std::pair<Json, std::string>> cases = {
      {receiptConfiguration(), ""},
      // A queue name is not an endpoint.
      {receipt([](Json& c) {
         c["adapter"] = "network-tcp";
         c["printerId"] = kQueue;
       }),
       "printing.invalid_network_address"},
      {receipt([](Json& c) { c.erase("modelId"); }), "printing.network_model_required"},
      {receipt([](Json& c) { c["modelId"] = "generic"; }), "printing.network_model_required"},
      {receipt([](Json& c) { c["paper"]["dpi"] = 300; }), "printing.network_model_required"},
      {receipt([](Json& c) {
         c["paper"]["widthMm"] = 19;
         c["paper"]["printableWidthMm"] = 15;
         c["paper"]["leftMm"] = 1;
       }),
       "printing.network_model_required"},
      // 80 mm paper: the 72 mm head leaves 4 mm on each side.
      {receipt([](Json& c) {
         c["paper"] = {{"widthMm", 80}, {"dpi", 203}, {"printableWidthMm", 72},
                       {"leftMm", 3.9}, {"topMm", 0}, {"bottomMm", 0}};
       }),
       "printing.network_receipt_paper_required"},
      {receipt([](Json& c) {
         c["paper"] = {{"widthMm", 80}, {"dpi", 203}, {"printableWidthMm", 72},
                       {"leftMm", 4},   {"topMm", 0}, {"bottomMm", 0}};
       }),
       ""},
      {networkLabelConfiguration(kFaultyLabelPrinter, {{"rowGapMm", 0}}),
       "printing.network_gap_required"},
      {networkLabelConfiguration(kFaultyLabelPrinter, {{"rowGapMm", 0}, {"gapSizing", "printer"}}),
       ""},
      {networkLabelConfiguration(kFaultyLabelPrinter,
                                 {{"rowGapMm", 0}, {"tracking", "continuous"}}),
       ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Json configuration = cases[i].first;
    configuration["revision"] = "case-" + std::to_string(i);
    const Json current =
        invoke("printing_read", {{"request", {{"scope", kScope}}}})["configuration"];
    const std::string result = rejection(
        *host_, "printing_configure",
        {{"request",
          {{"scope", kScope},
           {"configuration", configuration},
           {"expectedRevision", current.is_null() ? Json(nullptr) : current["revision"]}}}});
    EXPECT_EQ(result, cases[i].second) << "case " << i;
  }
}

TEST_F(NetworkFaults, ASecondConversationWithABusyPrinterIsRefusedBeforeConnecting) {
  FakePrinter::Behaviour slow{FakePrinter::Language::Label, FakePrinter::Fault::SilentReply};
  auto printer = printerAt(kFaultyLabelPrinter, slow);
  NetworkTimings timings = testTimings();
  timings.labelReply = std::chrono::milliseconds(3'000);
  timings.restartWindow = std::chrono::milliseconds(500);
  host_ = makeNetworkHost(timings);
  auto first = std::async(std::launch::async, [&] {
    return rejection(*host_, "printing_network_check", endpointArgs(kFaultyLabelPrinter));
  });
  // Once the first check is talking to the printer, a second one is turned away at once.
  for (int i = 0; i < 500 && printer->connections().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(printer->connections().empty());
  EXPECT_EQ(rejection(*host_, "printing_network_test", endpointArgs(kFaultyLabelPrinter)),
            "printing.printer_busy");
  // A submission is not in the journal's way (the check is no attempt), but the busy set stops
  // it before it connects: nothing can have printed.
  const TestImage image = TestImage::grey(400, 240, [](uint32_t x, uint32_t) { return x < 4; });
  const Json refused =
      print(networkLabelConfiguration(kFaultyLabelPrinter),
            networkArtifact(image.png(), 400, 240, 50, 30, "product-labels-2", 1), kOneLabel);
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["errorCode"], "printing.printer_busy");
  EXPECT_EQ(dialer_->attempts(kFaultyLabelPrinter), 1u);
  EXPECT_EQ(first.get(), "printing.network_printer_restarting");
}

}  // namespace
}  // namespace kestrova::host::testing_printing
