// kestrova-print-helper: the printing host's bridge to the CUPS spooler.
//
//   kestrova-print-helper print   prints the request named by $DOVIK_PRINT_REQUEST
//   kestrova-print-helper list    lists the installed queues
//
// print reads the request file (printer, image, widthMm, heightMm, pageCount, labels, jobName),
// checks everything that can be checked before anything is sent: the image and its page
// geometry, the queue, and that the queue's driver offers the exact page size (within 1/100 inch
// for labels, 4/100 inch for receipts). Then the job is created with the job name; a queue that
// refuses it (not accepting jobs, gone) is still a clean failure. Only once the spooler has
// created the job is it "started": the image goes to the queue as a PDF with one page per band
// at that size, and the answer is one line of JSON on standard output:
// {"status":"accepted","jobId":"<id>"}. On an error the answer is {"status":"failed",
// "jobId":null} before the start (nothing was sent) or {"status":"unknown","jobId":null} after it
// (something may have printed; the job is cancelled first), with exit code 1 and the reason on
// standard error.
//
// list writes a JSON array of {"id","name","connection":{"kind","address"?}} and exits with 0, or
// exits with 1 when the spooler cannot be asked.
#include <cups/cups.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/json.h"
#include "host/printing/helper/raster_pdf.h"
#include "host/printing/paper_size.h"
#include "host/printing/queue_connection.h"

namespace {

using kestrova::Json;
using namespace kestrova::host;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct PrintRequest {
  std::string printer;
  std::string image;
  double widthMm = 0;
  double heightMm = 0;
  uint32_t pageCount = 0;
  bool labels = false;
  std::string jobName;
};

PrintRequest readRequest() {
  const char* path = std::getenv("DOVIK_PRINT_REQUEST");
  if (path == nullptr)
    throw std::runtime_error("DOVIK_PRINT_REQUEST is not set");
  const Json json = Json::parse(readFile(path));
  PrintRequest request;
  request.printer = json.at("printer").get<std::string>();
  request.image = json.at("image").get<std::string>();
  request.widthMm = json.at("widthMm").get<double>();
  request.heightMm = json.at("heightMm").get<double>();
  const auto pageCount = json.at("pageCount").get<int64_t>();
  if (pageCount < 1 || pageCount > 1000)
    throw std::runtime_error("Invalid page geometry");
  request.pageCount = static_cast<uint32_t>(pageCount);
  request.labels = json.at("labels").get<bool>();
  request.jobName = json.at("jobName").get<std::string>();
  return request;
}

void answer(const char* status, const std::string* jobId) {
  const Json line = {{"status", status}, {"jobId", jobId ? Json(*jobId) : Json(nullptr)}};
  std::cout << line.dump() << std::endl;
}

// The queue and what its driver supports; released on destruction.
class Destination {
 public:
  explicit Destination(const std::string& name) {
    dest_ = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (dest_ == nullptr)
      throw std::runtime_error("Printer unavailable");
    info_ = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest_);
    if (info_ == nullptr)
      throw std::runtime_error("Printer unavailable");
  }
  ~Destination() {
    cupsFreeDestInfo(info_);
    cupsFreeDests(1, dest_);
  }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  cups_dest_t* dest() const { return dest_; }
  cups_dinfo_t* info() const { return info_; }

 private:
  cups_dest_t* dest_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
};

// Hundredths of an inch to CUPS's hundredths of a millimetre.
int toHundredthsMm(long hundredthsInch) {
  return static_cast<int>(std::lround(static_cast<double>(hundredthsInch) * 25.4));
}

// The name of the queue's media of exactly the requested size: one of its fixed sizes within the
// tolerance, or a custom size when its driver accepts custom sizes spanning the request. Anything
// else is an error: the output must be neither shrunk nor cropped.
std::string exactMedia(const Destination& destination, long widthIn100, long heightIn100,
                       bool labels) {
  const int width = toHundredthsMm(widthIn100);
  const int height = toHundredthsMm(heightIn100);
  const double tolerance = static_cast<double>(pageToleranceHundredths(labels)) * 25.4;
  ipp_attribute_t* supported =
      cupsFindDestSupported(CUPS_HTTP_DEFAULT, destination.dest(), destination.info(), CUPS_MEDIA);
  std::optional<std::pair<int, int>> customMin;
  std::optional<std::pair<int, int>> customMax;
  for (int i = 0; i < ippGetCount(supported); ++i) {
    const std::string name = ippGetString(supported, i, nullptr);
    const pwg_media_t* media = pwgMediaForPWG(name.c_str());
    if (media == nullptr)
      continue;
    const std::pair<int, int> size{media->width, media->length};
    if (name.rfind("custom_min_", 0) == 0) {
      customMin = size;
    } else if (name.rfind("custom_max_", 0) == 0) {
      customMax = size;
    } else if (std::abs(size.first - width) <= tolerance &&
               std::abs(size.second - height) <= tolerance) {
      return name;
    }
  }
  if (customMin && customMax && width >= customMin->first && width <= customMax->first &&
      height >= customMin->second && height <= customMax->second) {
    char name[128];
    if (pwgFormatSizeName(name, sizeof name, "custom", nullptr, width, height, nullptr) != 0)
      return name;
  }
  throw std::runtime_error("Driver did not honor custom receipt media");
}

void requireIpp(bool ok, const char* step) {
  if (!ok)
    throw std::runtime_error(std::string(step) + ": " + cupsLastErrorString());
}

// Sends the document of a created job and closes it.
void sendDocument(const Destination& destination, int jobId, const std::string& jobName,
                  const std::string& pdf) {
  requireIpp(cupsStartDestDocument(CUPS_HTTP_DEFAULT, destination.dest(), destination.info(), jobId,
                                   jobName.c_str(), CUPS_FORMAT_PDF, 0, nullptr,
                                   1) == HTTP_STATUS_CONTINUE,
             "Start document");
  requireIpp(
      cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE,
      "Send document");
  requireIpp(cupsFinishDestDocument(CUPS_HTTP_DEFAULT, destination.dest(), destination.info()) <=
                 IPP_STATUS_OK_EVENTS_COMPLETE,
             "Finish document");
}

int print() {
  bool started = false;
  try {
    const PrintRequest request = readRequest();
    const RgbImage image = loadPngOnWhite(readFile(request.image));
    const long widthIn100 = pageHundredthsOfInch(request.widthMm, request.labels);
    const long heightIn100 = pageHundredthsOfInch(request.heightMm, request.labels);
    const std::string pdf =
        rasterPdf(image, request.pageCount, static_cast<double>(widthIn100) * 0.72,
                  static_cast<double>(heightIn100) * 0.72);
    Destination destination(request.printer);
    const std::string media = exactMedia(destination, widthIn100, heightIn100, request.labels);

    cups_option_t* options = nullptr;
    int optionCount = cupsAddOption(CUPS_MEDIA, media.c_str(), 0, &options);
    optionCount = cupsAddOption("print-scaling", "none", optionCount, &options);
    int jobId = 0;
    const ipp_status_t created =
        cupsCreateDestJob(CUPS_HTTP_DEFAULT, destination.dest(), destination.info(), &jobId,
                          request.jobName.c_str(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    requireIpp(created <= IPP_STATUS_OK_EVENTS_COMPLETE && jobId > 0, "Create job");

    started = true;
    try {
      sendDocument(destination, jobId, request.jobName, pdf);
    } catch (...) {
      // Cancelled, so that a job whose document did not arrive whole is not printed later; the
      // answer stays "unknown", since the spooler may have begun with what it got.
      cupsCancelDestJob(CUPS_HTTP_DEFAULT, destination.dest(), jobId);
      throw;
    }
    const std::string id = std::to_string(jobId);
    answer("accepted", &id);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kestrova-print-helper: " << error.what() << std::endl;
    answer(started ? "unknown" : "failed", nullptr);
    return 1;
  }
}

int list() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    std::cerr << "kestrova-print-helper: " << cupsLastErrorString() << std::endl;
    return 1;
  }
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    if (dest.instance != nullptr)
      continue;  // instances share their queue
    auto option = [&](const char* name) {
      const char* value = cupsGetOption(name, dest.num_options, dest.options);
      return std::string(value != nullptr ? value : "");
    };
    const long type = std::strtol(option("printer-type").c_str(), nullptr, 10);
    const QueueConnection connection =
        queueConnection(option("device-uri"), (type & CUPS_PRINTER_REMOTE) != 0,
                        (type & CUPS_PRINTER_CLASS) != 0, option("printer-uri-supported"));
    Json connectionJson = {{"kind", connection.kind}};
    if (connection.address)
      connectionJson["address"] = *connection.address;
    items.push_back({{"id", dest.name}, {"name", dest.name}, {"connection", connectionJson}});
  }
  cupsFreeDests(count, dests);
  std::cout << items.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 2 ? argv[1] : "";
  if (command == "print")
    return print();
  if (command == "list")
    return list();
  std::cerr << "usage: kestrova-print-helper print|list" << std::endl;
  return 2;
}
