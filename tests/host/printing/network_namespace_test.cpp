// The host and fake printers in a network namespace made by the test: discovery of the private
// subnet through the real interface list, and printing over the real dialer. The namespace's
// subnet is the only network these tests see; where namespaces cannot be made they are skipped.
#include "testing/network_namespace.h"
#include "host/printing/network_endpoint.h"
#include "network_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

using kestrova::testing::FakePrinter;
using kestrova::testing::NetworkNamespace;

constexpr uint32_t kOwnAddress = 0x0A4D0001;     // 10.77.0.1/24
constexpr uint32_t kFirstPrinter = 0x0A4D0014;   // 10.77.0.20
constexpr uint32_t kSecondPrinter = 0x0A4D001E;  // 10.77.0.30

class NetworkInNamespace : public NetworkPrintingTest {
 protected:
  void SetUp() override {
    std::string whyNot;
    space_ = NetworkNamespace::create(&whyNot);
    if (!space_)
      GTEST_SKIP() << "No network namespace could be made here (" << whyNot
                   << "); the end-to-end network printing tests need one and never use the "
                      "machine's own network.";
    try {
      space_->addSubnet(kOwnAddress);
      space_->addPrinterAddress(kFirstPrinter);
      space_->addPrinterAddress(kSecondPrinter);
    } catch (const std::exception& error) {
      GTEST_SKIP() << "The test's network namespace has no private subnet (" << error.what()
                   << "); skipped rather than touching the machine's own interfaces.";
    }
  }

  std::unique_ptr<FakePrinter> printerIn(uint32_t address, FakePrinter::Behaviour behaviour) {
    return space_->run(
        [&] { return std::make_unique<FakePrinter>(behaviour, address, kRawPrinterPort); });
  }

  std::unique_ptr<NetworkNamespace> space_;
};

TEST_F(NetworkInNamespace, DiscoveryFindsBothPrintersOnTheSubnet) {
  auto first = printerIn(kFirstPrinter, {FakePrinter::Language::Receipt});
  auto second = printerIn(kSecondPrinter, {FakePrinter::Language::Label});
  host_ = makeNetworkHost(NetworkTimings{}, true);  // production limits: 350 ms probes, 15 s cap
  const Json items = space_->run([&] { return invoke("printing_network_discover", {}); });
  const Json expected = Json::array({
      {{"id", "tcp://10.77.0.20:9100"},
       {"name", "10.77.0.20"},
       {"connection", {{"kind", "network"}, {"address", "10.77.0.20:9100"}}},
       {"capabilities",
        {{"formats", {"png"}},
         {"widths", nullptr},
         {"status", "unavailable"},
         {"cutting", "unknown"}}}},
      {{"id", "tcp://10.77.0.30:9100"},
       {"name", "10.77.0.30"},
       {"connection", {{"kind", "network"}, {"address", "10.77.0.30:9100"}}},
       {"capabilities",
        {{"formats", {"png"}},
         {"widths", nullptr},
         {"status", "unavailable"},
         {"cutting", "unknown"}}}},
  });
  EXPECT_EQ(items, expected);
  // Probes connect and close at once: the printers received nothing.
  EXPECT_EQ(first->received(), "");
  EXPECT_EQ(second->received(), "");
}

TEST_F(NetworkInNamespace, PrintsOverTheRealDialerAndTimesOutOnASilentAddress) {
  auto printer = printerIn(kFirstPrinter, {FakePrinter::Language::Receipt});
  host_ = makeNetworkHost(testTimings(), true);
  const auto blackAt = [](uint32_t x, uint32_t y) { return (x / 16 + y / 16) % 2 == 0; };
  const TestImage image = TestImage::grey(576, 64, blackAt);
  const Json artifact = networkArtifact(image.png(), 576, 64, 576 * 25.4 / 203, 64 * 25.4 / 203);
  const Json accepted = space_->run(
      [&] { return print(networkReceiptConfiguration("tcp://10.77.0.20:9100", 576), artifact); });
  EXPECT_EQ(accepted["status"], "accepted");
  ASSERT_TRUE(printer->waitForConnections(1, std::chrono::seconds(10)));
  const auto receipts = kestrova::testing::decodeEscPos(printer->received());
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(compareDots(receipts[0].image, 576, blackAt, 576, 0, 64), "");

  // Nobody answers at .77: the connect limit ends the attempt, which cannot have printed.
  const Json silent = space_->run(
      [&] { return print(networkReceiptConfiguration("tcp://10.77.0.77:9100", 576), artifact); });
  EXPECT_EQ(silent["status"], "failed");
  EXPECT_EQ(silent["errorCode"], "printing.network_connection");
}

TEST_F(NetworkInNamespace, TwoSubmitsToOnePrinterAtOnce) {
  // A label printer that answers its first query, then takes the page slowly and says nothing.
  FakePrinter::Behaviour slow{FakePrinter::Language::Label, FakePrinter::Fault::SilentReply};
  slow.answeredQueries = 1;
  auto printer = printerIn(kSecondPrinter, slow);
  NetworkTimings timings = testTimings();
  timings.labelPageReply = std::chrono::milliseconds(3'000);
  host_ = makeNetworkHost(timings, true);
  const std::string endpoint = "tcp://10.77.0.30:9100";
  const Json configuration = networkLabelConfiguration(endpoint);
  const TestImage image = TestImage::grey(400, 240, [](uint32_t x, uint32_t) { return x < 40; });
  const Json artifact = networkArtifact(image.png(), 400, 240, 50, 30, "product-labels-2", 1);
  configure(configuration);
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ids.push_back(newAttemptId());
    Json attempt = receiptAttempt(ids.back(), "labels-" + ids.back(), "original", configuration);
    attempt["document"]["labels"] = Json::array({"a"});
    reserve(attempt);
  }
  // Both submits run on threads of the namespace (threads started there live in it).
  const auto [outcome, second] = space_->run([&] {
    auto first = std::async(std::launch::async, [&] {
      return invoke("printing_submit", submitArgs(ids[0], artifact));
    });
    for (int i = 0; i < 500 && printer->received().size() < 100; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string refused = rejection(*host_, "printing_submit", submitArgs(ids[1], artifact));
    return std::make_pair(first.get(), refused);
  });
  EXPECT_EQ(second, "printing.printer_busy");
  EXPECT_EQ(outcome["status"], "unknown");  // the page went out and no answer came
  EXPECT_EQ(printer->connections().size(), 1u);
}

}  // namespace
}  // namespace kestrova::host::testing_printing
