// Network printing: turning a rendered PNG into printer bytes, and finding printers on a subnet.
//   network_receipt: an 80 mm receipt of 1,500 rows (640 x 1500 RGBA) into ESC/POS bytes;
//   network_labels:  a sheet of 48 labels (4 columns, 12 rows, 631 x 2400 RGBA) into 12 TSPL jobs;
// each beside decoding the PNG alone (the least any encoder must do). Target: under 20 ms.
//   network_discovery: discovery of a /24 in a network namespace of its own with two fake
// printers and silence everywhere else, through the host command. Target: every printer found,
// within the 15-second cap. Skipped (with the reason) where no namespace can be made.
#include <algorithm>
#include <cstdio>
#include <random>

#include "base/base64.h"
#include "base/sha256.h"
#include "bench/side_by_side.h"
#include "host/app/host.h"
#include "host/printing/network_endpoint.h"
#include "host/printing/network_jobs.h"
#include "host/printing/png_pixels.h"
#include "host/printing/printing_service.h"
#include "testing/fake_printer.h"
#include "testing/network_namespace.h"
#include "testing/printer_images.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

constexpr int kRuns = 20;

// Receipt-like pixels: lines of dark "glyph" blocks on white, anti-aliased edges in grey.
std::vector<uint8_t> documentPixels(uint32_t width, uint32_t height) {
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(size_t{width} * height * 4, 255);
  for (uint32_t line = 8; line + 24 < height; line += 32) {
    for (uint32_t x = 16; x + 12 < width - 16; x += 14) {
      if (random() % 5 == 0)
        continue;  // a space
      const uint8_t ink = static_cast<uint8_t>(random() % 3 == 0 ? 120 : 20);
      for (uint32_t y = line; y < line + 20; ++y) {
        for (uint32_t dx = 0; dx < 10; ++dx) {
          uint8_t* pixel = &pixels[(size_t{y} * width + x + dx) * 4];
          pixel[0] = pixel[1] = pixel[2] = (dx == 0 || dx == 9) ? 200 : ink;
        }
      }
    }
  }
  return pixels;
}

Artifact artifactOf(const std::string& png, uint32_t width, uint32_t height, double widthMm,
                    double heightMm, const std::string& version, uint32_t pages) {
  Artifact artifact;
  artifact.png = png;
  artifact.pngBase64 = base64Encode(png);
  artifact.widthPx = width;
  artifact.heightPx = height;
  artifact.widthMm = widthMm;
  artifact.heightMm = heightMm;
  artifact.rendererVersion = version;
  artifact.pageCount = pages;
  artifact.outputHash = artifactHash(artifact);
  return artifact;
}

// The fastest of kRuns runs, in seconds.
double fastest(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i)
    best = std::min(best, bench::timeSeconds(work));
  return best;
}

void compareEncoding(const char* name, const Artifact& artifact, const Json& configuration,
                     size_t expectedJobs) {
  size_t jobs = 0;
  size_t bytes = 0;
  const double ours = fastest([&] {
    const PrinterJobs built = buildPrinterJobs(artifact, configuration);
    jobs = built.jobs.size();
    bytes = 0;
    for (const auto& job : built.jobs)
      bytes += job.size();
  });
  const double baseline =
      fastest([&] { decodePngPixels(artifact.png, artifact.widthPx, artifact.heightPx); });
  if (jobs != expectedJobs)
    std::fprintf(stderr, "%s: %zu jobs, expected %zu\n", name, jobs, expectedJobs);
  std::fprintf(stderr, "%s: %zu jobs, %zu bytes, %.2f ms (target under 20 ms)\n", name, jobs, bytes,
               ours * 1000);
  bench::printComparison(name, ours, baseline);
}

Json receiptConfiguration() {
  return {{"schemaVersion", 1},
          {"adapter", "network-tcp"},
          {"printerId", "tcp://192.168.1.50:9100"},
          {"modelId", kReceiptModelId},
          {"revision", "r"},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 80},
            {"dpi", 203},
            {"printableWidthMm", 72},
            {"leftMm", 4},
            {"topMm", 0},
            {"bottomMm", 0}}}};
}

Json labelConfiguration() {
  return {{"schemaVersion", 1},
          {"adapter", "network-tcp"},
          {"printerId", "tcp://192.168.1.51:9100"},
          {"modelId", kLabelModelId},
          {"revision", "r"},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 79},
            {"dpi", 203},
            {"printableWidthMm", 79},
            {"leftMm", 0},
            {"topMm", 0},
            {"bottomMm", 0}}},
          {"labelStock",
           {{"schemaVersion", 1},
            {"tracking", "gap"},
            {"columns", 4},
            {"widthMm", 19},
            {"heightMm", 25},
            {"columnGapMm", 1},
            {"rowGapMm", 2},
            {"offsetXmm", 0},
            {"offsetYmm", 0},
            {"paddingMm", 2},
            {"showName", true},
            {"showCode", true}}}};
}

void benchDiscovery() {
  std::string whyNot;
  auto space = testing::NetworkNamespace::create(&whyNot);
  if (space) {
    try {
      space->addSubnet(0x0A4E0001);  // 10.78.0.1/24
      space->addPrinterAddress(0x0A4E0042);
      space->addPrinterAddress(0x0A4E00C8);
    } catch (const std::exception& error) {
      whyNot = error.what();
      space.reset();
    }
  }
  if (!space) {
    std::fprintf(stderr, "network_discovery skipped: no private network namespace (%s)\n",
                 whyNot.c_str());
    return;
  }
  using testing::FakePrinter;
  auto printers = space->run([] {
    std::vector<std::unique_ptr<FakePrinter>> made;
    for (uint32_t address : {0x0A4E0042u, 0x0A4E00C8u}) {
      made.push_back(std::make_unique<FakePrinter>(
          FakePrinter::Behaviour{FakePrinter::Language::Receipt}, address, kRawPrinterPort));
    }
    return made;
  });
  testing::TempDir temp;
  Host host(HostEnvironment::headlessUnder(temp.path()));
  size_t found = 0;
  const double seconds = bench::timeSeconds(
      [&] { found = space->run([&] { return host.invoke("printing_network_discover").size(); }); });
  std::printf("network_discovery seconds=%.3f cap=15.000 found=%zu/2\n", seconds, found);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kestrova::host

int main(int argc, char** argv) {
  using namespace kestrova::host;
  if (kestrova::bench::selected(argc, argv, "network_receipt")) {
    const std::string png = kestrova::testing::encodePng(640, 1500, 4, documentPixels(640, 1500));
    compareEncoding("network_receipt",
                    artifactOf(png, 640, 1500, 80, 1500 * 25.4 / 203, "raster-4", 1),
                    receiptConfiguration(), 1);
  }
  if (kestrova::bench::selected(argc, argv, "network_labels")) {
    const std::string png = kestrova::testing::encodePng(631, 2400, 4, documentPixels(631, 2400));
    compareEncoding("network_labels", artifactOf(png, 631, 2400, 79, 25, "product-labels-2", 12),
                    labelConfiguration(), 12);
  }
  if (kestrova::bench::selected(argc, argv, "network_discovery"))
    benchDiscovery();
  return 0;
}
