// Network printing through the host, with fake printers on loopback that decode what they receive:
// the receipt and label bytes, the raster placement and thresholds, copies, and the setup marker.
#include <unistd.h>

#include "host/printing/busy_printers.h"
#include "host/printing/network_endpoint.h"
#include "network_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

using kestrova::testing::decodeEscPos;
using kestrova::testing::decodeTspl;
using kestrova::testing::FakePrinter;

constexpr const char* kReceiptPrinter = "tcp://192.168.40.21:9100";
constexpr const char* kLabelPrinter = "tcp://192.168.40.22:9100";

FakePrinter::Behaviour receiptPrinter() {
  return {FakePrinter::Language::Receipt};
}
FakePrinter::Behaviour labelPrinter() {
  return {FakePrinter::Language::Label};
}

// Stripes and a frame: a crop or a shift by one dot changes the picture.
bool framePattern(uint32_t width, uint32_t x, uint32_t y) {
  return x == 0 || x == width - 1 || x == 12 || x == width - 13 || (x + 2 * y) % 7 == 0;
}

Json receiptArtifactOf(const TestImage& image) {
  return networkArtifact(image.png(), image.width, image.height, image.width * 25.4 / 203,
                         image.height * 25.4 / 203);
}

class NetworkPrinting : public NetworkPrintingTest {};

TEST_F(NetworkPrinting, ReceiptRasterIsCroppedOrCentredOnTheHead) {
  struct Case {
    uint32_t width;
    uint32_t rows;
    std::vector<uint32_t> bands;
  };
  const std::vector<Case> cases = {
      {600, 100, {32, 32, 32, 4}},  // 12 dots cropped on each side
      {384, 100, {32, 32, 32, 4}},  // centred: 96 white dots on each side
      {576, 32, {32}},
      {639, 33, {32, 1}},
  };
  auto printer = printerAt(kReceiptPrinter, receiptPrinter());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto blackAt = [&](uint32_t x, uint32_t y) { return framePattern(c.width, x, y); };
    const TestImage image = TestImage::grey(c.width, c.rows, blackAt);
    const size_t before = printer->connections().size();
    const Json attempt =
        print(networkReceiptConfiguration(kReceiptPrinter, c.width), receiptArtifactOf(image));
    EXPECT_EQ(attempt["status"], "accepted");
    EXPECT_EQ(attempt["errorCode"], nullptr);
    ASSERT_TRUE(printer->waitForConnections(before + 1, std::chrono::seconds(10)));
    const auto receipts = decodeEscPos(printer->connections().at(before));
    ASSERT_EQ(receipts.size(), 1u);
    const auto& receipt = receipts[0];
    EXPECT_TRUE(receipt.initialised);
    EXPECT_EQ(receipt.alignment, 0);
    EXPECT_EQ(receipt.bytesPerRow, 72u);
    EXPECT_EQ(receipt.bandRows, c.bands);
    EXPECT_EQ(receipt.feedLines, 3);
    EXPECT_EQ(receipt.cut, 1);
    EXPECT_EQ(compareDots(receipt.image, 576, blackAt, c.width, 0, c.rows), "");
  }
  // The 600-dot image's frame at x = 12 and x = 587 lands on the head's first and last dots.
  const auto receipt = decodeEscPos(printer->connections().at(0)).at(0);
  EXPECT_TRUE(receipt.image.black(0, 50) && receipt.image.black(575, 50));
  const auto centred = decodeEscPos(printer->connections().at(1)).at(0);
  for (uint32_t x : {0u, 95u, 480u, 575u})
    EXPECT_FALSE(centred.image.black(x, 50)) << x;
  EXPECT_TRUE(centred.image.black(96, 50) && centred.image.black(479, 50));
}

TEST_F(NetworkPrinting, AlphaAndGreyThresholdsInEveryColourType) {
  // Four columns of 100 dots: fully transparent black, grey 167, grey 168, opaque black.
  struct Shade {
    uint8_t grey;
    uint8_t alpha;
    bool black;
  };
  const std::vector<Shade> shades = {
      {0, 0, false}, {167, 255, true}, {168, 255, false}, {0, 255, true}};
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    const bool alpha = channels == 2 || channels == 4;
    TestImage image{400, 8, channels, {}};
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const Shade& shade = shades[x / 100];
        const uint8_t grey = !alpha && shade.alpha == 0 ? 255 : shade.grey;
        for (uint32_t c = 0; c < (channels >= 3 ? 3u : 1u); ++c)
          image.pixels.push_back(grey);
        if (alpha)
          image.pixels.push_back(shade.alpha);
      }
    }
    const std::string endpoint = "tcp://192.168.40.3" + std::to_string(channels) + ":9100";
    auto printer = printerAt(endpoint, receiptPrinter());
    const Json attempt =
        print(networkReceiptConfiguration(endpoint, image.width), receiptArtifactOf(image));
    ASSERT_EQ(attempt["status"], "accepted");
    ASSERT_TRUE(printer->waitForConnections(1, std::chrono::seconds(10)));
    const auto receipt = decodeEscPos(printer->received()).at(0);
    const auto blackAt = [&](uint32_t x, uint32_t) { return shades[x / 100].black; };
    EXPECT_EQ(compareDots(receipt.image, 576, blackAt, image.width, 0, image.height), "");
  }
}

TEST_F(NetworkPrinting, PaletteAnd16BitImagesAreReadAsEightBitColour) {
  // Four columns of 100 dots: opaque black, transparent black, grey 167, grey 168.
  const auto blackAt = [](uint32_t x, uint32_t) { return x < 100 || (x >= 200 && x < 300); };
  std::vector<uint8_t> indices;
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 400; ++x) {
      indices.push_back(static_cast<uint8_t>(x / 100));
      const uint16_t grey[] = {0, 65535, 167 * 257, 168 * 257};
      const uint16_t alpha[] = {65535, 0, 65535, 65535};
      samples.push_back(grey[x / 100]);
      samples.push_back(alpha[x / 100]);
    }
  }
  const std::vector<kestrova::testing::PaletteEntry> palette = {
      {0, 0, 0, 255}, {0, 0, 0, 0}, {167, 167, 167, 255}, {168, 168, 168, 255}};
  const std::vector<std::pair<const char*, std::string>> images = {
      {"palette with transparency", kestrova::testing::encodePalettePng(400, 4, indices, palette)},
      {"16-bit grey and alpha", kestrova::testing::encodePng16(400, 4, 2, samples)},
  };
  auto printer = printerAt(kReceiptPrinter, receiptPrinter());
  const Json configuration = networkReceiptConfiguration(kReceiptPrinter, 400);
  size_t seen = 0;
  for (const auto& [name, png] : images) {
    SCOPED_TRACE(name);
    const Json artifact = networkArtifact(png, 400, 4, 400 * 25.4 / 203, 4 * 25.4 / 203);
    ASSERT_EQ(print(configuration, artifact)["status"], "accepted");
    ASSERT_TRUE(printer->waitForConnections(++seen, std::chrono::seconds(10)));
    const auto receipt = decodeEscPos(printer->connections().back()).at(0);
    EXPECT_EQ(compareDots(receipt.image, 576, blackAt, 400, 0, 4), "");
  }
  // Grey of fewer than 8 bits is not expanded: such an artifact is refused.
  const std::string oneBit =
      kestrova::testing::encodeLowDepthGreyPng(400, 4, 1, std::vector<uint8_t>(50 * 4, 0x0F));
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "one-bit-" + id, "original", configuration));
  EXPECT_EQ(
      rejection(*host_, "printing_submit",
                submitArgs(id, networkArtifact(oneBit, 400, 4, 400 * 25.4 / 203, 4 * 25.4 / 203))),
      "printing.invalid_artifact");
}

TEST_F(NetworkPrinting, CopiesRepeatTheRasterWithoutTheInitialisation) {
  auto printer = printerAt(kReceiptPrinter, receiptPrinter());
  const auto blackAt = [](uint32_t x, uint32_t y) { return framePattern(576, x, y); };
  const TestImage image = TestImage::grey(576, 40, blackAt);
  const Json configuration = networkReceiptConfiguration(kReceiptPrinter, 576);

  const Json attempt = print(configuration, receiptArtifactOf(image), {{"copies", 3}});
  EXPECT_EQ(attempt["status"], "accepted");
  ASSERT_TRUE(printer->waitForConnections(1, std::chrono::seconds(10)));
  const std::string bytes = printer->received();
  const auto receipts = decodeEscPos(bytes);
  ASSERT_EQ(receipts.size(), 3u);
  for (size_t i = 0; i < receipts.size(); ++i) {
    EXPECT_EQ(receipts[i].initialised, i == 0) << i;
    EXPECT_EQ(receipts[i].alignment, i == 0 ? 0 : -1) << i;
    EXPECT_EQ(receipts[i].cut, 1) << i;
    EXPECT_EQ(compareDots(receipts[i].image, 576, blackAt, 576, 0, 40), "") << i;
  }
  // One job in full, then twice the same job without its first five bytes.
  const size_t job = (bytes.size() + 10) / 3;
  EXPECT_EQ(bytes.size(), 3 * job - 10);
  EXPECT_EQ(bytes.substr(job, job - 5), bytes.substr(5, job - 5));
  EXPECT_EQ(bytes.substr(2 * job - 5), bytes.substr(5, job - 5));

  // Copies outside 1..100 (or not whole numbers) fail the attempt before anything is sent.
  for (const Json& copies : {Json(0), Json(101), Json(2.5), Json("3"), Json(-1)}) {
    SCOPED_TRACE(copies.dump());
    const Json refused = print(configuration, receiptArtifactOf(image), {{"copies", copies}});
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_EQ(refused["errorCode"], "printing.invalid_attempt");
  }
  EXPECT_EQ(dialer_->attempts(kReceiptPrinter), 1u);
  EXPECT_EQ(printer->connections().size(), 1u);

  // Without copies the receipt prints once.
  EXPECT_EQ(print(configuration, receiptArtifactOf(image))["status"], "accepted");
  ASSERT_TRUE(printer->waitForConnections(2, std::chrono::seconds(10)));
  EXPECT_EQ(decodeEscPos(printer->connections().at(1)).size(), 1u);
}

TEST_F(NetworkPrinting, AutomaticPrintingNeedsATestPrintFirst) {
  auto printer = printerAt(kReceiptPrinter, receiptPrinter());
  const TestImage image = TestImage::grey(576, 16, [](uint32_t x, uint32_t) { return x < 8; });
  const Json automatic = networkReceiptConfiguration(kReceiptPrinter, 576, true);

  const Json refused = print(automatic, receiptArtifactOf(image), {}, true);
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["errorCode"], "printing.network_setup_required");
  EXPECT_EQ(dialer_->attempts(kReceiptPrinter), 0u);

  // A check of a receipt printer only connects: it proves nothing about the paper, no marker.
  EXPECT_EQ(invoke("printing_network_check", endpointArgs(kReceiptPrinter, "xprinter-xp-k200")),
            Json(nullptr));
  EXPECT_EQ(print(automatic, receiptArtifactOf(image), {}, true)["errorCode"],
            "printing.network_setup_required");

  // The test receipt, byte for byte, then automatic printing works.
  EXPECT_EQ(invoke("printing_network_test", endpointArgs(kReceiptPrinter, "xprinter-xp-k200")),
            Json({{"status", "accepted"}}));
  ASSERT_TRUE(printer->waitForConnections(2, std::chrono::seconds(10)));
  EXPECT_EQ(printer->connections().at(1), std::string("\x1b\x40\x1b\x61\x00"
                                                      "DovikLite TEST\n"
                                                      "\x1b\x64\x03\x1d\x56\x01",
                                                      26));
  EXPECT_EQ(print(automatic, receiptArtifactOf(image), {}, true)["status"], "accepted");
  EXPECT_EQ(printer->connections().size(), 3u);
}

TEST_F(NetworkPrinting, LabelPagesAreTsplJobsWithTheirOwnHeaders) {
  // Three label rows, each 400 x 240 dots with its page number in black bars.
  const uint32_t pageRows = 240;
  const auto blackAt = [&](uint32_t x, uint32_t y) {
    const uint32_t page = y / pageRows;
    return x < 10 * (page + 1) || (x + y) % 11 == 0;
  };
  const TestImage image = TestImage::grey(400, 3 * pageRows, blackAt);
  const Json labels = Json::array({"a", "b", "c"});
  struct Case {
    Json stock;
    std::string gapLine;  // "" for none
  };
  const std::vector<Case> cases = {
      {Json::object(), "GAP 2.000 mm,0 mm"},
      {{{"tracking", "black-mark"}, {"rowGapMm", 3.5}}, "BLINE 3.500 mm,0 mm"},
      {{{"gapSizing", "printer"}}, ""},
      {{{"tracking", "continuous"}, {"rowGapMm", 0}}, "GAP 0 mm,0 mm"},
  };
  auto printer = printerAt(kLabelPrinter, labelPrinter());
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stock.dump());
    const Json configuration = networkLabelConfiguration(kLabelPrinter, c.stock);
    const Json artifact =
        networkArtifact(image.png(), 400, 3 * pageRows, 50, 30, "product-labels-2", 3);
    const Json attempt = print(configuration, artifact, {{"labels", labels}});
    EXPECT_EQ(attempt["status"], "accepted");
    ASSERT_TRUE(printer->waitForConnections(++seen, std::chrono::seconds(10)));
    const std::string bytes = printer->connections().back();
    const auto jobs = decodeTspl(bytes);
    ASSERT_EQ(jobs.size(), 3u);
    std::vector<std::string> header = {"SIZE 50.000 mm,30.000 mm"};
    if (!c.gapLine.empty())
      header.push_back(c.gapLine);
    for (const char* line : {"DIRECTION 0,0", "REFERENCE 0,0", "SET RIBBON OFF", "OFFSET 0 mm",
                             "SET TEAR ON", "SET PEEL OFF", "SET CUTTER OFF", "CLS"}) {
      header.push_back(line);
    }
    for (uint32_t page = 0; page < 3; ++page) {
      SCOPED_TRACE(page);
      EXPECT_EQ(jobs[page].commands, header);
      EXPECT_EQ(jobs[page].bitmapHeader, "BITMAP 0,0,50,240,0");
      EXPECT_EQ(jobs[page].after, (std::vector<std::string>{"", "PRINT 1,1"}));
      EXPECT_EQ(compareDots(jobs[page].image, 400, blackAt, 400, page * pageRows, pageRows), "");
    }
    // The model query before the first page and after every page.
    size_t queries = 0;
    for (size_t at = bytes.find("~!T\r\n"); at != std::string::npos;
         at = bytes.find("~!T\r\n", at + 1)) {
      ++queries;
    }
    EXPECT_EQ(queries, 4u);
    EXPECT_TRUE(bytes.starts_with("~!T\r\nSIZE "));
  }
}

TEST_F(NetworkPrinting, BadArtifactsAreRefusedBeforeAnythingChanges) {
  auto printer = printerAt(kReceiptPrinter, receiptPrinter());
  const Json configuration = networkReceiptConfiguration(kReceiptPrinter, 576);
  configure(configuration);
  const TestImage image = TestImage::grey(576, 32, [](uint32_t x, uint32_t) { return x % 3 == 0; });
  const std::string png = image.png();
  auto artifactWith = [&](const std::string& bytes, uint32_t width, uint32_t height,
                          uint32_t pages = 1) {
    return networkArtifact(bytes, width, height, 576 * 25.4 / 203, height / pages * 25.4 / 203,
                           "raster-4", pages);
  };
  Json wrongHash = artifactWith(png, 576, 32);
  wrongHash["outputHash"] = std::string(64, 'a');
  std::string trailing = png;
  trailing.append(3'200'000, '\0');  // Base64 of more than 4,194,304 characters
  const std::vector<std::pair<const char*, Json>> cases = {
      {"hash of other bytes", wrongHash},
      {"declared taller than the image", artifactWith(png, 576, 33)},
      {"truncated", artifactWith(png.substr(0, png.size() / 2), 576, 32)},
      {"interlaced", artifactWith(makePng(576, 32, 8, 1), 576, 32)},
      {"two receipt pages",
       artifactWith(TestImage::grey(576, 64, [](uint32_t, uint32_t) { return false; }).png(), 576,
                    64, 2)},
      {"narrower than 150 dots",
       networkArtifact(TestImage::grey(149, 8, [](uint32_t, uint32_t) { return true; }).png(), 149,
                       8, 149 * 25.4 / 203, 8 * 25.4 / 203)},
      {"PNG text too long", artifactWith(trailing, 576, 32)},
  };
  for (const auto& [name, artifact] : cases) {
    SCOPED_TRACE(name);
    const std::string id = newAttemptId();
    reserve(receiptAttempt(id, std::string("bad-") + id, "original", configuration));
    EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(id, artifact)),
              "printing.invalid_artifact");
    EXPECT_EQ(RawStore(roaming()).scalar("SELECT status FROM attempts WHERE id='" + id + "'"),
              "prepared");
  }
  EXPECT_EQ(dialer_->attempts(kReceiptPrinter), 0u);
}

TEST_F(NetworkPrinting, LabelTestPageAndWhatStopsACheck) {
  auto printer = printerAt(kLabelPrinter, labelPrinter());
  EXPECT_EQ(invoke("printing_network_test", endpointArgs(kLabelPrinter)),
            Json({{"status", "accepted"}}));
  ASSERT_TRUE(printer->waitForConnections(1, std::chrono::seconds(10)));
  const std::string page =
      "CLS\r\n"
      "TEXT 8,8,\"0\",0,1,1,\"DovikLite TEST\"\r\n"
      "BARCODE 16,32,\"128\",40,1,0,1,1,\"12345678\"\r\n"
      "PRINT 1,1\r\n";
  EXPECT_EQ(page.size(), 96u);
  EXPECT_EQ(printer->received(), "~!T\r\n" + page + "~!T\r\n");

  // A submission of this printer in flight (in this or another process) keeps checks away.
  RawStore(roaming()).exec(
      "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,owner_pid,payload) "
      "VALUES ('00000000-0000-4000-8000-000000000001','s','r','original','submitting','" +
      std::string(kLabelPrinter) + "'," + std::to_string(::getpid()) + ",'{}')");
  EXPECT_EQ(rejection(*host_, "printing_network_check", endpointArgs(kLabelPrinter)),
            "printing.printer_busy");
  RawStore(roaming()).exec("DELETE FROM attempts");
  EXPECT_EQ(printer->connections().size(), 1u);

  // A marker that cannot be written: the check failed to record, the test page may have printed.
  const auto markers = localData() / "network-printers-checked";
  std::filesystem::remove_all(markers);
  std::filesystem::create_directories(markers.parent_path());
  std::ofstream(markers) << "not a folder";
  EXPECT_EQ(rejection(*host_, "printing_network_check", endpointArgs(kLabelPrinter)),
            "printing.storage_failed");
  EXPECT_EQ(rejection(*host_, "printing_network_test", endpointArgs(kLabelPrinter)),
            "printing.outcome_unknown");
}

TEST_F(NetworkPrinting, DiscoveryNeedsAPrivateSubnet) {
  const std::vector<std::function<std::vector<LocalAddress>()>> cases = {
      [] { return std::vector<LocalAddress>{}; },
      [] {
        return std::vector<LocalAddress>{{0x7F000001, 8}, {0x08080808, 24}};
      },
      []() -> std::vector<LocalAddress> { throw std::runtime_error("no interfaces"); },
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    localAddresses_ = cases[i];
    host_ = makeNetworkHost();
    EXPECT_EQ(rejection(*host_, "printing_network_discover", Json::object()),
              "printing.network_discovery_unavailable")
        << "case " << i;
  }
  // Behind the dialer: two fake printers on a /24; the rest of the subnet is unreachable.
  auto first = printerAt("tcp://192.168.7.9:9100", receiptPrinter());
  auto second = printerAt("tcp://192.168.7.200:9100", labelPrinter());
  localAddresses_ = [] { return std::vector<LocalAddress>{{0xC0A80764, 24}}; };  // .100
  host_ = makeNetworkHost();
  const Json items = invoke("printing_network_discover", Json::object());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "tcp://192.168.7.9:9100");
  EXPECT_EQ(items[1]["id"], "tcp://192.168.7.200:9100");
  EXPECT_EQ(dialer_->attempts("tcp://192.168.7.100:9100"), 0u);  // its own address
  EXPECT_EQ(dialer_->attempts("tcp://192.168.7.254:9100"), 1u);
}

TEST_F(NetworkPrinting, DiscoveryStopsAtItsCaps) {
  // A hundred answering addresses: at most 64 printers are reported, in ascending order, and an
  // endpoint in use by a conversation is not probed.
  auto printer = printerAt("tcp://10.44.0.1:9100", receiptPrinter());
  for (int last = 1; last <= 100; ++last)
    dialer_->route("tcp://10.44.0." + std::to_string(last) + ":9100", printer->port());
  localAddresses_ = [] { return std::vector<LocalAddress>{{0x0A2C00FE, 24}}; };  // 10.44.0.254
  host_ = makeNetworkHost();
  Json items;
  {
    const BusyPrinterClaim inUse("tcp://10.44.0.3:9100");
    items = invoke("printing_network_discover", Json::object());
  }
  EXPECT_EQ(items.size(), 64u);
  EXPECT_EQ(dialer_->attempts("tcp://10.44.0.3:9100"), 0u);
  std::vector<std::string> ids;
  for (const auto& item : items)
    ids.push_back(item["id"]);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
    return parseEndpoint(a)->address < parseEndpoint(b)->address;
  }));

  // No time left: nothing is probed.
  NetworkTimings timings = testTimings();
  timings.discoveryCap = std::chrono::milliseconds(0);
  host_ = makeNetworkHost(timings);
  const size_t before = dialer_->attempts("tcp://10.44.0.2:9100");
  EXPECT_EQ(invoke("printing_network_discover", Json::object()), Json::array());
  EXPECT_EQ(dialer_->attempts("tcp://10.44.0.2:9100"), before);
}

}  // namespace
}  // namespace kestrova::host::testing_printing
