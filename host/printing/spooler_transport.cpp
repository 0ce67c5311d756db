/*
 * Turns a print attempt into one run of a helper program and reads the result from its output.
 * Preparation only checks the artifact and the attempt and builds the request in memory; files
 * appear when the submission is sent, and its destructor clears them away. Listing queues uses the
 * same helper but reads the output as one JSON document, where a submission looks for a single
 * JSON line. Errors before sending are thrown, while sending reports storage and helper errors as
 * outcomes.
 */
#include "host/printing/spooler_transport.h"

#include <optional>
#include <sstream>

#include "base/file_io.h"
#include "base/json_members.h"
#include "host/printing/printer_configuration.h"
#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"

namespace kestrova::host {
namespace {

constexpr const char* kRequestVariable = "DOVIK_PRINT_REQUEST";

// A new scratch file; never follows a link and never reuses an existing file.
bool writeScratchFile(const std::filesystem::path& path, std::string_view bytes) {
  return !writeNewFile(path, bytes, 0600).has_value();
}

// A fresh, empty folder: whatever was left at its place (a folder of an earlier run, a link) goes
// first, without following links.
bool makeFreshFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error)
    return false;
  // create_directory returns false without an error when the folder already exists, so one that
  // reappeared after the removal counts as a failure. The parent folder must exist.
  return std::filesystem::create_directory(folder, error) && !error;
}

// Holds its own copies of the artifact's bytes, so the artifact may go after preparation. The
// runner is only referenced: the transport that prepared the submission must outlive it.
class SpoolerSubmission final : public PreparedSubmission {
 public:
  SpoolerSubmission(const HelperRunner& runner, std::filesystem::path folder, std::string png,
                    std::string pdf, Json request)
      : runner_(runner),
        folder_(std::move(folder)),
        png_(std::move(png)),
        pdf_(std::move(pdf)),
        request_(std::move(request)) {}

  ~SpoolerSubmission() override {
    if (created_)
      removeScratchFolder(folder_);
  }

  SubmissionOutcome send(const Json&) override {
    // Set before anything is written, so that a half-filled folder is removed too. A submission
    // that was never sent leaves whatever lies at that path alone.
    created_ = true;
    const auto image = folder_ / "receipt.png";
    if (!makeFreshFolder(folder_) || !writeScratchFile(image, png_) ||
        !writeScratchFile(folder_ / "receipt.pdf", pdf_)) {
      return SubmissionOutcome::failed(printingErrorString(printing_code::kStorageFailed));
    }
    // Fills the slot that prepare left null; the request file is written last because it names the
    // image.
    request_["image"] = image.string();
    const auto requestFile = folder_ / "request.json";
    if (!writeScratchFile(requestFile, request_.dump()))
      return SubmissionOutcome::unknown();
    try {
      return spoolerOutcome(runner_.run({"print"}, {{kRequestVariable, requestFile.string()}}));
    } catch (const PrintingError&) {
      return SubmissionOutcome::unknown();  // could not start or timed out: may have printed
    }
  }

 private:
  const HelperRunner& runner_;
  std::filesystem::path folder_;
  std::string png_;
  std::string pdf_;
  Json request_;
  bool created_ = false;
};

// Lines that are not JSON, blank ones included, are skipped. With "starting" on the first line and
// {"status":"failed"} on the second, the second is returned. A bare number is valid JSON and would
// end the search.
std::optional<Json> firstJsonLine(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_discarded())
      return parsed;
  }
  return std::nullopt;
}

[[noreturn]] void queueUnavailable() {
  throw PrintingError(printing_code::kQueueUnavailable);
}

// One item without a text id, a text name or a connection object fails the whole listing.
// Capabilities that the helper did send are kept as they are, even when null.
Json discoveredItem(const Json& item) {
  if (!memberOrNull(item, "id").is_string() || !memberOrNull(item, "name").is_string() ||
      !memberOrNull(item, "connection").is_object()) {
    queueUnavailable();
  }
  Json result = item;
  if (!result.contains("capabilities")) {
    result["capabilities"] = Json{{"formats", Json::array({"png", "raster-pdf"})},
                                  {"widths", nullptr},
                                  {"status", "unavailable"},
                                  {"cutting", "unknown"}};
  }
  return result;
}

}  // namespace

std::unique_ptr<PreparedSubmission> SpoolerTransport::prepare(
    const Json& attempt, const Artifact& artifact,
    const std::filesystem::path& printingFolder) const {
  // The version is compared as well: a file starting with "%PDF-1.7" is refused.
  if (artifact.pdf.size() < 8 || artifact.pdf.compare(0, 8, "%PDF-1.4") != 0)
    throw PrintingError(printing_code::kInvalidArtifact);
  // The helper prints the image at the page size: it must be the image the geometry describes.
  const auto header = readPngHeader(artifact.png);
  if (!header || header->width != artifact.widthPx || header->height != artifact.heightPx ||
      header->bitDepth != 8 || header->interlace != 0) {
    throw PrintingError(printing_code::kInvalidArtifact);
  }
  const std::string id = attempt.at("id").get<std::string>();
  // The id becomes a path part, and sending deletes whatever is at that path. The check must stay
  // ahead of the submission's creation, since an id such as ".." would point outside the printing
  // folder.
  if (!isCanonicalAttemptId(id))
    throw PrintingError(printing_code::kInvalidAttempt);
  Json request = {
      {"printer", configurationPrinterId(attempt.at("configuration"))},
      {"image", nullptr},
      {"widthMm", artifact.widthMm},
      {"heightMm", artifact.heightMm},
      {"pageCount", artifact.pageCount},
      {"labels", artifact.isLabels()},
      {"jobName", "Dovik-" + id},
  };
  return std::make_unique<SpoolerSubmission>(runner_, printingFolder / id, artifact.png,
                                             artifact.pdf, std::move(request));
}

// "failed" counts at any exit code, but "accepted" needs 0: with exit code 1 it becomes unknown,
// because the job may have reached the queue.
SubmissionOutcome spoolerOutcome(const HelperResult& result) {
  const auto answer = firstJsonLine(result.standardOutput);
  if (!answer || !answer->is_object())
    return SubmissionOutcome::unknown();
  const Json& status = memberOrNull(*answer, "status");
  if (status == "failed")
    return SubmissionOutcome::failed(printingErrorString(printing_code::kQueueUnavailable));
  if (status == "accepted" && result.exitCode == 0) {
    const Json& jobId = memberOrNull(*answer, "jobId");
    return SubmissionOutcome::accepted(jobId.is_string() ? std::optional(jobId.get<std::string>())
                                                         : std::nullopt);
  }
  return SubmissionOutcome::unknown();
}

Json SpoolerTransport::discover() const {
  const HelperResult result = runner_.run({"list"});
  if (result.exitCode != 0)
    queueUnavailable();
  // Parsing without exceptions gives a discarded value for bad or empty output, which is not an
  // array and so is refused. An empty array is a valid answer and gives an empty list.
  const Json listed = Json::parse(result.standardOutput, nullptr, false);
  if (!listed.is_array())
    queueUnavailable();
  Json items = Json::array();
  for (const auto& item : listed)
    items.push_back(discoveredItem(item));
  return items;
}

}  // namespace kestrova::host
