// Shared set-up of the printing tests: a host over a temporary folder with fake helper programs,
// and builders of valid configurations, attempts and artifacts.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/app/host.h"
#include "host/printing/printing_service.h"
#include "testing/temp_dir.h"

namespace kestrova::host::testing_printing {

inline constexpr const char* kScope = R"(["acct","db.sqlite","install","scope","printing-v1-reg"])";
inline constexpr const char* kQueue = "Receipt Queue";

// A PNG of the given size whose header can be adjusted; the pixels are a white image with a black
// bar, compressed for real (libpng can read it).
std::string makePng(uint32_t width, uint32_t height, uint8_t bitDepth = 8, uint8_t interlace = 0);

// A receipt configuration for a 58 mm roll at 203 dpi on an installed queue.
Json receiptConfiguration(const std::string& revision = "rev-1");

Json receiptAttempt(const std::string& id, const std::string& receiptId,
                    const std::string& purpose = "original",
                    const Json& configuration = receiptConfiguration());

// A receipt artifact that fits receiptConfiguration: 464 × heightPx pixels.
Json receiptArtifact(uint32_t heightPx = 200);

std::string newAttemptId();

// The rejection text of a command, or "" when it succeeded.
std::string rejection(Host& host, const std::string& command, const Json& args);

// Opens the store file directly (for inspecting and ageing rows).
class RawStore {
 public:
  explicit RawStore(const std::filesystem::path& roamingData);
  ~RawStore();
  void exec(const std::string& sql);
  // The rows of a query, each a list of column texts ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::string scalar(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

class PrintingHostTest : public ::testing::Test {
 protected:
  PrintingHostTest();

  // Writes an executable shell script in the temporary folder and returns its path.
  std::filesystem::path script(const std::string& name, const std::string& body);
  // A host whose helper program is `helper` with the given time limit (and extra transports).
  std::unique_ptr<Host> makeHost(const std::filesystem::path& helper,
                                 std::chrono::milliseconds limit = kHelperTimeLimit,
                                 std::vector<std::shared_ptr<const PrinterTransport>> extra = {});
  Json invoke(const std::string& command, const Json& args) { return host_->invoke(command, args); }
  // Configures the scope's profile with the configuration, over whatever profile it has.
  void configure(const Json& configuration = receiptConfiguration());
  Json reserve(const Json& attempt) {
    return invoke("printing_reserve", {{"request", {{"attempt", attempt}}}});
  }
  Json submitArgs(const std::string& id, const Json& artifact = receiptArtifact()) {
    return {{"request", {{"scope", kScope}, {"attemptId", id}, {"artifact", artifact}}}};
  }
  std::filesystem::path roaming() const { return host_->environment().paths.roamingData; }
  std::filesystem::path printingFolder() const { return roaming() / "printing"; }

  testing::TempDir temp_;
  std::unique_ptr<Host> host_;
};

}  // namespace kestrova::host::testing_printing
