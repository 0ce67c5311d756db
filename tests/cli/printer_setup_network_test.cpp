// The printer set-up's network printers through the business console, on the real host behind
// the in-process bridge, in a network namespace made by the test with two fake printers on its
// private subnet: discovery finds both, a check and a test page reach the receipt printer, the
// label printer is checked in its language, and a printer that is not there is refused as
// unreachable. The namespace's subnet is the only network the test sees; where namespaces cannot be
// made it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/fake_printer.h"
#include "testing/network_namespace.h"
#include "testing/temp_dir.h"
#include "tests/cli/shop_console_test.h"

namespace kestrova::cli {
namespace {

using kestrova::testing::FakePrinter;
using kestrova::testing::NetworkNamespace;

constexpr uint32_t kOwnAddress = 0x0A4D0001;      // 10.77.0.1/24
constexpr uint32_t kReceiptPrinter = 0x0A4D0014;  // 10.77.0.20
constexpr uint32_t kLabelPrinter = 0x0A4D001E;    // 10.77.0.30
constexpr uint16_t kRawPort = 9100;
constexpr const char* kReceiptModel = "xprinter-xp-k200";
constexpr const char* kLabelModel = "xprinter-xp-300b";

class PrinterSetupNetworkTest : public ShopConsoleTest {
 protected:
  void SetUp() override {
    std::string whyNot;
    space_ = NetworkNamespace::create(&whyNot);
    if (!space_)
      GTEST_SKIP() << "No network namespace could be made here (" << whyNot
                   << "); network printers are not set up without one.";
    try {
      space_->addSubnet(kOwnAddress);
      space_->addPrinterAddress(kReceiptPrinter);
      space_->addPrinterAddress(kLabelPrinter);
    } catch (const std::exception& error) {
      GTEST_SKIP() << "The test's network namespace has no private subnet (" << error.what()
                   << ").";
    }
    ShopConsoleTest::SetUp();
  }
  void TearDown() override { service_.reset(); }

  // Every call runs on the namespace's thread, so the host dials inside it.
  Json call(const std::string& op, const Json& args = Json::object()) override {
    return space_->run([&] { return service_->call(op, args); });
  }
  std::unique_ptr<FakePrinter> printerAt(uint32_t address, FakePrinter::Language language) {
    return space_->run([&] {
      return std::make_unique<FakePrinter>(FakePrinter::Behaviour{language}, address, kRawPort);
    });
  }

  std::unique_ptr<NetworkNamespace> space_;
};

TEST_F(PrinterSetupNetworkTest, FindsChecksAndTestsThePrintersOnTheLocalNetwork) {
  auto receipts = printerAt(kReceiptPrinter, FakePrinter::Language::Receipt);
  auto labels = printerAt(kLabelPrinter, FakePrinter::Language::Label);

  const Json found = ok("printers.network-discover");
  ASSERT_TRUE(found.is_array()) << found.dump();
  std::vector<std::string> ids;
  for (const Json& printer : found)
    ids.push_back(printer["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"tcp://10.77.0.20:9100", "tcp://10.77.0.30:9100"}));

  const Json checked = ok("printers.network-check",
                          {{"endpoint", "tcp://10.77.0.20:9100"}, {"modelId", kReceiptModel}});
  EXPECT_EQ(checked["status"], "ready") << checked.dump();
  const Json tested = ok("printers.network-test",
                         {{"endpoint", "tcp://10.77.0.20:9100"}, {"modelId", kReceiptModel}});
  EXPECT_EQ(tested["status"], "accepted") << tested.dump();
  ASSERT_TRUE(receipts->waitForConnections(3, std::chrono::seconds(10)));
  EXPECT_FALSE(kestrova::testing::decodeEscPos(receipts->received()).empty())
      << "the test page reached the receipt printer";

  const Json label = ok("printers.network-check",
                        {{"endpoint", "tcp://10.77.0.30:9100"}, {"modelId", kLabelModel}});
  EXPECT_EQ(label["status"], "ready") << label.dump();

  // Nobody answers at .77: unreachable, and nothing was sent.
  const Json missing = call("printers.network-test",
                            {{"endpoint", "tcp://10.77.0.77:9100"}, {"modelId", kReceiptModel}});
  EXPECT_EQ(missing["error"]["code"], "printing.network_connection") << missing.dump();
}

}  // namespace
}  // namespace kestrova::cli
