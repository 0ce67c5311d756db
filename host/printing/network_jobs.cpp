#include "host/printing/network_jobs.h"

#include <charconv>
#include <cmath>

#include "base/json_members.h"
#include "host/printing/network_endpoint.h"
#include "host/printing/png_pixels.h"
#include "host/printing/printer_configuration.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

constexpr uint32_t kBlackThreshold = 42839;
constexpr uint32_t kBandRows = 32;
constexpr double kReceiptHeadMm = 72;

void requireJob(bool condition, const char* code) {
  if (!condition)
    throw PrintingError(code);
}

// "50.000": a point and exactly three decimals, whatever the process locale (the desktop window
// sets the user's, where the decimal separator may be a comma).
std::string threeDecimals(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  return std::string(text, written.ptr);
}

struct Placement {
  uint32_t outputDots = 0;    // N
  uint32_t copyWidth = 0;     // W
  uint32_t sourceX = 0;       // first source column copied
  uint32_t destinationX = 0;  // first output column written
  uint32_t bytesPerRow = 0;   // B
};

Placement placement(uint32_t imageWidth, uint32_t outputDots) {
  Placement place;
  place.outputDots = outputDots;
  place.copyWidth = std::min(imageWidth, outputDots);
  place.sourceX = (imageWidth - place.copyWidth) / 2;
  place.destinationX = (outputDots - place.copyWidth) / 2;
  place.bytesPerRow = (outputDots + 7) / 8;
  return place;
}

bool isBlack(const uint8_t* pixel, uint32_t channels) {
  const uint32_t value =
      channels >= 3 ? (299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2]) / 1000u : pixel[0];
  const uint32_t alpha = (channels == 2 || channels == 4) ? pixel[channels - 1] : 255u;
  return value * alpha + (255u - alpha) * 255u <= kBlackThreshold;
}

// Page p of the image as 1-bit rows: receipts mark black dots with 1 on white 0, labels (TSPL)
// clear black dots to 0 on white 1.
MonoPage rasterPage(const PngPixels& pixels, const Placement& place, uint32_t pageRows,
                    uint32_t page, bool labels) {
  MonoPage out;
  out.bytesPerRow = place.bytesPerRow;
  out.rows = pageRows;
  out.bits.assign(size_t{place.bytesPerRow} * pageRows, labels ? '\xff' : '\0');
  auto* bits = reinterpret_cast<uint8_t*>(out.bits.data());
  const size_t stride = size_t{pixels.width} * pixels.channels;
  for (uint32_t k = 0; k < pageRows; ++k) {
    const uint8_t* source = pixels.data.data() + (size_t{k} + size_t{page} * pageRows) * stride +
                            size_t{place.sourceX} * pixels.channels;
    uint8_t* row = bits + size_t{k} * place.bytesPerRow;
    for (uint32_t x = 0; x < place.copyWidth; ++x, source += pixels.channels) {
      if (!isBlack(source, pixels.channels))
        continue;
      const uint32_t column = place.destinationX + x;
      const auto mask = static_cast<uint8_t>(0x80u >> (column % 8));
      if (labels)
        row[column / 8] &= static_cast<uint8_t>(~mask);
      else
        row[column / 8] |= mask;
    }
  }
  return out;
}

// The label stock's GAP or BLINE line with its CR LF; empty when the printer sizes the gap.
std::string gapLine(const Json& configuration) {
  const Json& stock = memberOrNull(configuration, "labelStock");
  if (memberOrNull(stock, "gapSizing") == "printer")
    return "";
  const Json& rowGap = memberOrNull(stock, "rowGapMm");
  requireJob(rowGap.is_number() && std::isfinite(rowGap.get<double>()),
             printing_code::kInvalidConfiguration);
  const Json& tracking = memberOrNull(stock, "tracking");
  const std::string gap = threeDecimals(rowGap.get<double>());
  if (tracking == "gap")
    return "GAP " + gap + " mm,0 mm\r\n";
  if (tracking == "black-mark")
    return "BLINE " + gap + " mm,0 mm\r\n";
  return "GAP 0 mm,0 mm\r\n";
}

std::string labelHeader(const Artifact& artifact, const Json& configuration, const Placement& place,
                        uint32_t pageRows) {
  return "SIZE " + threeDecimals(artifact.widthMm) + " mm," + threeDecimals(artifact.heightMm) +
         " mm\r\n" + gapLine(configuration) +
         "DIRECTION 0,0\r\nREFERENCE 0,0\r\nSET RIBBON OFF\r\nOFFSET 0 mm\r\nSET TEAR ON\r\n"
         "SET PEEL OFF\r\nSET CUTTER OFF\r\nCLS\r\nBITMAP 0,0," +
         std::to_string(place.bytesPerRow) + "," + std::to_string(pageRows) + ",0,";
}

void checkNetworkArtifact(const Artifact& artifact) {
  const char* invalid = printing_code::kInvalidArtifact;
  requireJob(artifact.outputHash == artifactHash(artifact), invalid);
  requireJob(std::isfinite(artifact.widthMm) && artifact.widthMm > 0, invalid);
  requireJob(std::isfinite(artifact.heightMm) && artifact.heightMm > 0 && artifact.heightMm <= 1600,
             invalid);
  requireJob(!artifact.pngBase64.empty() && artifact.pngBase64.size() <= 4'194'304, invalid);
  requireJob(artifact.widthPx >= 150 && artifact.widthPx <= 640, invalid);
  requireJob(artifact.heightPx >= 1 && artifact.heightPx <= 12000, invalid);
  requireJob(artifact.pageCount >= 1 && artifact.pageCount <= 12 &&
                 artifact.heightPx % artifact.pageCount == 0,
             invalid);
}

}  // namespace

std::optional<NetworkModel> networkModel(std::string_view modelId) {
  if (modelId == kReceiptModelId)
    return NetworkModel::Receipt;
  if (modelId == kLabelModelId)
    return NetworkModel::Label;
  return std::nullopt;
}

NetworkModel requireNetworkModel(const Json& configuration) {
  const Json& modelId = memberOrNull(configuration, "modelId");
  const auto model =
      modelId.is_string() ? networkModel(modelId.get_ref<const std::string&>()) : std::nullopt;
  requireJob(model.has_value(), printing_code::kNetworkModelRequired);
  return *model;
}

void validateNetworkConfiguration(const Json& configuration) {
  requireEndpoint(configurationPrinterId(configuration));
  const NetworkModel model = requireNetworkModel(configuration);
  const Json& paper = memberOrNull(configuration, "paper");
  const Json& dpi = memberOrNull(paper, "dpi");
  const double width = numberMember(paper, "widthMm", printing_code::kNetworkModelRequired);
  requireJob(dpi.is_number_integer() && dpi.get<int64_t>() == 203 && width >= 20 && width <= 80,
             printing_code::kNetworkModelRequired);
  const bool labels = hasLabelStock(configuration);
  if (model == NetworkModel::Receipt) {
    const double margin = std::max(0.0, (width - kReceiptHeadMm) / 2);
    const double left = numberMember(paper, "leftMm", printing_code::kInvalidConfiguration);
    const double printable =
        numberMember(paper, "printableWidthMm", printing_code::kInvalidConfiguration);
    requireJob(!labels && left >= margin && left + printable <= width - margin,
               printing_code::kNetworkReceiptPaperRequired);
    return;
  }
  // The label printer prints label stock only.
  requireJob(labels, printing_code::kNetworkModelRequired);
  const Json& stock = memberOrNull(configuration, "labelStock");
  if (memberOrNull(stock, "gapSizing") != "printer" &&
      memberOrNull(stock, "tracking") != "continuous") {
    requireJob(numberMember(stock, "rowGapMm", printing_code::kInvalidConfiguration) > 0,
               printing_code::kNetworkGapRequired);
  }
}

std::string receiptJob(const MonoPage& page) {
  std::string job(kReceiptJobStart);
  job.reserve(job.size() + page.bits.size() + (page.rows / kBandRows + 1) * 8 + 5);
  for (uint32_t first = 0; first < page.rows; first += kBandRows) {
    const uint32_t rows = std::min(kBandRows, page.rows - first);
    // GS v 0, normal density: xL xH (bytes per row), yL yH (rows in the band).
    job += std::string_view("\x1d\x76\x30\x00", 4);
    job.push_back(static_cast<char>(page.bytesPerRow & 0xFF));
    job.push_back(static_cast<char>(page.bytesPerRow >> 8));
    job.push_back(static_cast<char>(rows & 0xFF));
    job.push_back(static_cast<char>(rows >> 8));
    job.append(page.bits, size_t{first} * page.bytesPerRow, size_t{rows} * page.bytesPerRow);
  }
  job += std::string_view("\x1b\x64\x03\x1d\x56\x01", 6);  // feed three lines, partial cut
  return job;
}

PrinterJobs buildPrinterJobs(const Artifact& artifact, const Json& configuration) {
  validatePrinterConfiguration(configuration);
  validateNetworkConfiguration(configuration);
  checkNetworkArtifact(artifact);
  const PngPixels pixels = decodePngPixels(artifact.png, artifact.widthPx, artifact.heightPx);
  PrinterJobs result;
  result.model = requireNetworkModel(configuration);
  const auto width = static_cast<uint32_t>(artifact.widthPx);
  const auto pageRows = static_cast<uint32_t>(artifact.heightPx / artifact.pageCount);
  if (result.model == NetworkModel::Receipt) {
    requireJob(artifact.pageCount == 1, printing_code::kInvalidArtifact);
    const Placement place = placement(width, kReceiptHeadDots);
    result.jobs.push_back(receiptJob(rasterPage(pixels, place, pageRows, 0, false)));
    return result;
  }
  const Placement place = placement(width, width);
  const std::string header = labelHeader(artifact, configuration, place, pageRows);
  for (uint32_t page = 0; page < artifact.pageCount; ++page) {
    std::string job = header;
    job += rasterPage(pixels, place, pageRows, page, true).bits;
    job += "\r\nPRINT 1,1\r\n";
    result.jobs.push_back(std::move(job));
  }
  return result;
}

}  // namespace kestrova::host
