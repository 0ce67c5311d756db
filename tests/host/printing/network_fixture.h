// Set-up of the network printing tests: a host whose network printers sit behind a dialer that
// reaches only fake printers on loopback, short time limits, and builders of network printer
// configurations, attempts and artifacts made from pixels.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "host/printing/printer_socket.h"
#include "printing_fixture.h"
#include "testing/fake_printer.h"

namespace kestrova::host::testing_printing {

// Routes endpoints to loopback ports; any other endpoint fails as unreachable, so no test can
// reach a real network through it. Counts the connection attempts per endpoint.
class LoopbackDialer final : public PrinterDialer {
 public:
  void route(const std::string& endpoint, uint16_t loopbackPort);
  // A small send buffer on the host's sockets, so that a printer that stops reading blocks writes.
  void setSendBuffer(int bytes) { sendBuffer_ = bytes; }
  size_t attempts(const std::string& endpoint) const;

  PrinterSocket connect(const NetworkEndpoint& endpoint, Millis timeout,
                        SteadyTime deadline) const override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, uint16_t> routes_;
  mutable std::map<std::string, size_t> attempts_;
  std::atomic<int> sendBuffer_{0};
};

// Time limits short enough for tests; the order of the limits is that of production.
NetworkTimings testTimings();

// Pixels of an 8-bit image and its PNG.
struct TestImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  std::vector<uint8_t> pixels;

  // A grey image whose pixel is black (0) where blackAt says so and white (255) elsewhere.
  static TestImage grey(uint32_t width, uint32_t height,
                        const std::function<bool(uint32_t, uint32_t)>& blackAt);
  std::string png() const { return kestrova::testing::encodePng(width, height, channels, pixels); }
};

// Dots of a decoded print against the black pixels of the image, placed as the head places them.
// Returns "" when they match, else the first mismatch.
std::string compareDots(const kestrova::testing::DotImage& dots, uint32_t outputWidth,
                        const std::function<bool(uint32_t, uint32_t)>& blackAt, uint32_t imageWidth,
                        uint32_t firstRow, uint32_t rows);

// A network receipt printer on 203 dpi paper as wide as `widthPx` dots (75.07 mm for 600).
Json networkReceiptConfiguration(const std::string& endpoint, uint32_t widthPx,
                                 bool autoPrint = false, const std::string& revision = "net-1");
// A label printer on one column of 50 x 30 mm gap labels (400 x 240 dots).
Json networkLabelConfiguration(const std::string& endpoint, const Json& stockChanges = {},
                               const std::string& revision = "lab-1");

// An artifact of a PNG with its hash, as the renderer hands it over.
Json networkArtifact(const std::string& png, uint32_t widthPx, uint32_t heightPx, double widthMm,
                     double heightMm, const std::string& rendererVersion = "raster-4",
                     uint32_t pageCount = 1);

class NetworkPrintingTest : public PrintingHostTest {
 protected:
  NetworkPrintingTest();

  // A host whose network printers are reached through dialer_ (or, with systemDialer, through
  // the network the calling thread sees).
  std::unique_ptr<Host> makeNetworkHost(NetworkTimings timings = testTimings(),
                                        bool systemDialer = false);
  // A fake printer on loopback reachable under the endpoint.
  std::unique_ptr<kestrova::testing::FakePrinter> printerAt(
      const std::string& endpoint, kestrova::testing::FakePrinter::Behaviour behaviour);
  // Configures the profile, reserves an attempt for the document and submits the artifact.
  Json print(const Json& configuration, const Json& artifact, const Json& document = {},
             bool automatic = false);
  // The EndpointRequest arguments of the check and test commands.
  static Json endpointArgs(const std::string& endpoint, const char* modelId = nullptr);
  std::filesystem::path localData() const { return host_->environment().paths.localData; }

  std::shared_ptr<LoopbackDialer> dialer_ = std::make_shared<LoopbackDialer>();
  // The local addresses discovery sees; null: the machine's (only inside a test's namespace).
  std::function<std::vector<LocalAddress>()> localAddresses_;
};

}  // namespace kestrova::host::testing_printing
