#include "network_fixture.h"

#include <sys/socket.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "host/printing/printing_error.h"

namespace kestrova::host::testing_printing {

void LoopbackDialer::route(const std::string& endpoint, uint16_t loopbackPort) {
  std::lock_guard<std::mutex> lock(lock_);
  routes_[endpoint] = loopbackPort;
}

size_t LoopbackDialer::attempts(const std::string& endpoint) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto found = attempts_.find(endpoint);
  return found == attempts_.end() ? 0 : found->second;
}

PrinterSocket LoopbackDialer::connect(const NetworkEndpoint& endpoint, Millis timeout,
                                      SteadyTime deadline) const {
  uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++attempts_[endpoint.text()];
    const auto found = routes_.find(endpoint.text());
    if (found == routes_.end())
      throw PrintingError(printing_code::kNetworkConnection);
    port = found->second;
  }
  PrinterSocket socket = connectIpv4(0x7F000001, port, timeout, deadline);
  if (const int bytes = sendBuffer_.load(); bytes > 0)
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  return socket;
}

NetworkTimings testTimings() {
  // Replies a fake printer gives at once still get a second or more on a loaded machine.
  using std::chrono::milliseconds;
  NetworkTimings timings;
  timings.conversation = milliseconds(20'000);
  timings.connect = milliseconds(1'000);
  timings.labelQueryWrite = milliseconds(1'000);
  timings.labelReply = milliseconds(1'000);
  timings.labelPageWrite = milliseconds(1'000);
  timings.labelPageReply = milliseconds(1'500);
  timings.languageSwitchWrite = milliseconds(1'000);
  timings.restartWindow = milliseconds(3'000);
  timings.restartPoll = milliseconds(50);
  timings.restartConnect = milliseconds(1'000);
  timings.restartReply = milliseconds(1'000);
  timings.receiptSettle = milliseconds(200);
  timings.discoveryCap = milliseconds(15'000);
  timings.probeConnect = milliseconds(350);
  return timings;
}

TestImage TestImage::grey(uint32_t width, uint32_t height,
                          const std::function<bool(uint32_t, uint32_t)>& blackAt) {
  TestImage image{width, height, 1, {}};
  image.pixels.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      image.pixels[size_t{y} * width + x] = blackAt(x, y) ? 0 : 255;
  }
  return image;
}

std::string compareDots(const kestrova::testing::DotImage& dots, uint32_t outputWidth,
                        const std::function<bool(uint32_t, uint32_t)>& blackAt, uint32_t imageWidth,
                        uint32_t firstRow, uint32_t rows) {
  if (dots.width != (outputWidth + 7) / 8 * 8 || dots.height != rows) {
    return "size " + std::to_string(dots.width) + "x" + std::to_string(dots.height) +
           ", expected " + std::to_string((outputWidth + 7) / 8 * 8) + "x" + std::to_string(rows);
  }
  const uint32_t copied = std::min(imageWidth, outputWidth);
  const uint32_t sourceX = (imageWidth - copied) / 2;
  const uint32_t destinationX = (outputWidth - copied) / 2;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < dots.width; ++x) {
      const bool inside = x >= destinationX && x < destinationX + copied;
      const bool expected = inside && blackAt(x - destinationX + sourceX, firstRow + y);
      if (dots.black(x, y) != expected) {
        return "dot (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
               (expected ? "white" : "black");
      }
    }
  }
  return "";
}

Json networkReceiptConfiguration(const std::string& endpoint, uint32_t widthPx, bool autoPrint,
                                 const std::string& revision) {
  const double widthMm = widthPx * 25.4 / 203;
  const double margin = std::max(0.0, (widthMm - 72) / 2);
  return {{"schemaVersion", 1},
          {"adapter", "network-tcp"},
          {"printerId", endpoint},
          {"modelId", "xprinter-xp-k200"},
          {"revision", revision},
          {"autoPrint", autoPrint},
          {"paper",
           {{"widthMm", widthMm},
            {"dpi", 203},
            {"printableWidthMm", widthMm - 2 * margin - 0.5},
            {"leftMm", margin + 0.25},
            {"topMm", 0},
            {"bottomMm", 0}}}};
}

Json networkLabelConfiguration(const std::string& endpoint, const Json& stockChanges,
                               const std::string& revision) {
  Json stock = {{"schemaVersion", 1}, {"tracking", "gap"}, {"columns", 1},     {"widthMm", 50},
                {"heightMm", 30},     {"columnGapMm", 0},  {"rowGapMm", 2},    {"offsetXmm", 0},
                {"offsetYmm", 0},     {"paddingMm", 2},    {"showName", true}, {"showCode", true}};
  if (stockChanges.is_object())
    stock.update(stockChanges);
  return {{"schemaVersion", 1},
          {"adapter", "network-tcp"},
          {"printerId", endpoint},
          {"modelId", "xprinter-xp-300b"},
          {"revision", revision},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 50},
            {"dpi", 203},
            {"printableWidthMm", 50},
            {"leftMm", 0},
            {"topMm", 0},
            {"bottomMm", 0}}},
          {"labelStock", stock}};
}

Json networkArtifact(const std::string& png, uint32_t widthPx, uint32_t heightPx, double widthMm,
                     double heightMm, const std::string& rendererVersion, uint32_t pageCount) {
  const std::string pngBase64 = base64Encode(png);
  return {{"pngBase64", pngBase64},
          {"pdfBase64", ""},
          {"widthPx", widthPx},
          {"heightPx", heightPx},
          {"widthMm", widthMm},
          {"heightMm", heightMm},
          {"outputHash", sha256Hex(rendererVersion + ":" + pngBase64 + ":")},
          {"rendererVersion", rendererVersion},
          {"pageCount", pageCount}};
}

NetworkPrintingTest::NetworkPrintingTest() {
  host_ = makeNetworkHost();
}

std::unique_ptr<Host> NetworkPrintingTest::makeNetworkHost(NetworkTimings timings,
                                                           bool systemDialer) {
  auto environment = HostEnvironment::headlessUnder(temp_.path() / "home");
  auto options = std::make_shared<PrintingOptions>();
  options->helperProgram = script("no-helper", "exit 3");
  if (!systemDialer)
    options->network.dialer = dialer_;
  options->network.localAddresses = localAddresses_;
  options->network.timings = timings;
  environment.printing = options;
  return std::make_unique<Host>(std::move(environment));
}

std::unique_ptr<kestrova::testing::FakePrinter> NetworkPrintingTest::printerAt(
    const std::string& endpoint, kestrova::testing::FakePrinter::Behaviour behaviour) {
  auto printer = std::make_unique<kestrova::testing::FakePrinter>(std::move(behaviour));
  dialer_->route(endpoint, printer->port());
  return printer;
}

Json NetworkPrintingTest::print(const Json& configuration, const Json& artifact,
                                const Json& document, bool automatic) {
  configure(configuration);
  const std::string id = newAttemptId();
  Json attempt = receiptAttempt(id, "doc-" + id, "original", configuration);
  if (document.is_object())
    attempt["document"].update(document);
  attempt["automatic"] = automatic;
  attempt["status"] = automatic ? "waiting" : "prepared";
  reserve(attempt);
  return invoke("printing_submit", submitArgs(id, artifact));
}

Json NetworkPrintingTest::endpointArgs(const std::string& endpoint, const char* modelId) {
  Json request = {{"endpoint", endpoint}};
  if (modelId != nullptr)
    request["modelId"] = modelId;
  return {{"request", request}};
}

}  // namespace kestrova::host::testing_printing
