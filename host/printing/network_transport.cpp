#include "host/printing/network_transport.h"

#include <cmath>

#include "base/json_members.h"
#include "host/core/request.h"
#include "host/printing/busy_printers.h"
#include "host/printing/label_mode.h"
#include "host/printing/network_discovery.h"
#include "host/printing/printer_configuration.h"
#include "host/printing/printer_socket.h"
#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"

namespace kestrova::host {
namespace {

constexpr const char* kSelectSubmitting =
    "SELECT EXISTS(SELECT 1 FROM attempts WHERE printer_id=? AND status='submitting')";

// The test receipt: initialise, left alignment, a line of text, feed and partial cut.
constexpr std::string_view kTestReceipt(
    "\x1b\x40\x1b\x61\x00"
    "DovikLite TEST\n"
    "\x1b\x64\x03\x1d\x56\x01",
    26);
constexpr std::string_view kTestLabelPage =
    "CLS\r\n"
    "TEXT 8,8,\"0\",0,1,1,\"DovikLite TEST\"\r\n"
    "BARCODE 16,32,\"128\",40,1,0,1,1,\"12345678\"\r\n"
    "PRINT 1,1\r\n";
static_assert(kTestLabelPage.size() == 96);

constexpr int64_t kMaxCopies = 100;

[[noreturn]] void reject(const char* code) {
  throw PrintingError(code);
}

// The document's copies: a whole number 1..100 when present, 1 when absent.
int64_t documentCopies(const Json& attempt) {
  const Json* copies = presentMember(memberOrNull(attempt, "document"), "copies");
  if (copies == nullptr)
    return 1;
  if (!copies->is_number())
    reject(printing_code::kInvalidAttempt);
  const double value = copies->get<double>();
  if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value > kMaxCopies)
    reject(printing_code::kInvalidAttempt);
  return static_cast<int64_t>(value);
}

SteadyTime conversationDeadline(const NetworkTimings& timings) {
  return std::chrono::steady_clock::now() + timings.conversation;
}

// After a receipt's sending side is shut down: listens until the printer closes, or stays quiet
// for the settle time once it has acknowledged every byte. The kernel takes a whole receipt into
// its buffers at once, so only this tells a printer that took the job from one that reset the
// connection after part of it. Throws PrintingError(network_connection) when the printer reset
// the connection, failed, or did not take every byte before the conversation's deadline.
void awaitReceiptTaken(PrinterSocket& socket, const NetworkTimings& timings) {
  constexpr Millis kAcknowledgementPoll{50};
  char discard[512];
  SteadyTime quietUntil = std::chrono::steady_clock::now() + timings.receiptSettle;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool pending = socket.unacknowledgedBytes() > 0;
    if (pending)
      quietUntil = now + timings.receiptSettle;
    else if (now >= quietUntil)
      return;
    if (now >= socket.deadline())
      reject(printing_code::kNetworkConnection);
    const Millis wait =
        pending ? kAcknowledgementPoll : std::chrono::ceil<Millis>(quietUntil - now);
    const ReadResult read = socket.read(discard, sizeof discard, wait);
    switch (read.status) {
      case ReadStatus::Data:
      case ReadStatus::TimedOut:
        break;
      case ReadStatus::Closed:
        if (socket.unacknowledgedBytes() > 0)
          reject(printing_code::kNetworkConnection);
        return;
      case ReadStatus::Reset:
      case ReadStatus::Failed:
        reject(printing_code::kNetworkConnection);
    }
  }
}

class NetworkSubmission final : public PreparedSubmission {
 public:
  NetworkSubmission(const NetworkTransport& transport, PrinterJobs jobs)
      : transport_(transport), jobs_(std::move(jobs)) {}
  SubmissionOutcome send(const Json& attempt) override { return transport_.send(attempt, jobs_); }

 private:
  const NetworkTransport& transport_;
  PrinterJobs jobs_;
};

}  // namespace

NetworkTransport::NetworkTransport(const AppPaths& paths, NetworkPrinterOptions options)
    : roamingData_(paths.roamingData),
      markers_(paths.localData),
      dialer_(options.dialer ? std::move(options.dialer)
                             : std::make_shared<const SystemPrinterDialer>()),
      localAddresses_(options.localAddresses ? std::move(options.localAddresses)
                                             : systemLocalAddresses),
      timings_(options.timings) {}

void NetworkTransport::validateConfiguration(const Json& configuration) const {
  validateNetworkConfiguration(configuration);
}

std::unique_ptr<PreparedSubmission> NetworkTransport::prepare(const Json& attempt,
                                                              const Artifact& artifact,
                                                              const std::filesystem::path&) const {
  return std::make_unique<NetworkSubmission>(
      *this, buildPrinterJobs(artifact, memberOrNull(attempt, "configuration")));
}

SubmissionOutcome NetworkTransport::send(const Json& attempt, const PrinterJobs& jobs) const {
  // Until a job byte may have left, a failure cannot have printed anything.
  bool jobStarted = false;
  try {
    const Json& configuration = memberOrNull(attempt, "configuration");
    const NetworkModel model = requireNetworkModel(configuration);
    const NetworkEndpoint endpoint = requireEndpoint(configurationPrinterId(configuration));
    const BusyPrinterClaim claim(endpoint.text());
    if (memberOrNull(attempt, "automatic") == true && !markers_.has(model, endpoint.text()))
      reject(printing_code::kNetworkSetupRequired);
    int64_t copies = 1;
    if (model == NetworkModel::Receipt) {
      copies = documentCopies(attempt);
      if (jobs.jobs.size() != 1 || !jobs.jobs.front().starts_with(kReceiptJobStart))
        reject(printing_code::kInvalidArtifact);
    }
    PrinterSocket socket =
        dialer_->connect(endpoint, timings_.connect, conversationDeadline(timings_));
    if (model == NetworkModel::Receipt) {
      const std::string& job = jobs.jobs.front();
      jobStarted = true;
      socket.write(job);
      for (int64_t copy = 1; copy < copies; ++copy)
        socket.write(std::string_view(job).substr(kReceiptJobStart.size()));
      socket.shutdownSending();
      awaitReceiptTaken(socket, timings_);
    } else {
      if (const char* failure =
              checkLabelMode(socket, timings_.labelQueryWrite, timings_.labelReply)) {
        reject(failure);
      }
      for (const std::string& job : jobs.jobs) {
        jobStarted = true;
        socket.write(job, timings_.labelPageWrite);
        if (const char* failure =
                checkLabelMode(socket, timings_.labelQueryWrite, timings_.labelPageReply)) {
          reject(failure);
        }
      }
    }
    socket.close();
    return SubmissionOutcome::accepted(std::nullopt);
  } catch (const PrintingError& error) {
    if (jobStarted)
      return SubmissionOutcome::unknown();
    return SubmissionOutcome::failed(error.what());
  }
}

void NetworkTransport::checkNotSubmitting(const std::string& endpoint) const {
  bool submitting = false;
  try {
    auto store = PrintingStore::open(roamingData_);
    auto statement = store.connection().prepare(kSelectSubmitting);
    statement.bind(1, endpoint);
    submitting = statement.step() && statement.integer(0) != 0;
  } catch (const StoreError&) {
    reject(printing_code::kStorageFailed);
  }
  if (submitting)
    reject(printing_code::kPrinterBusy);
}

Json NetworkTransport::checkOrTest(const char* command, const Json& args, bool test) const {
  const auto request = RecordReader::request(command, args);
  const std::string endpointText = request.string("endpoint");
  const std::string modelId = request.optionalString("modelId").value_or(kLabelModelId);
  // The same address rule as a stored configuration, before anything is opened or connected.
  const NetworkEndpoint endpoint = requireEndpoint(endpointText);
  const auto model = networkModel(modelId);
  if (!model)
    reject(printing_code::kNetworkModelRequired);
  const BusyPrinterClaim claim(endpoint.text());
  checkNotSubmitting(endpoint.text());

  if (*model == NetworkModel::Receipt) {
    PrinterSocket socket =
        dialer_->connect(endpoint, timings_.connect, conversationDeadline(timings_));
    if (!test)
      return nullptr;  // reachable; a receipt printer has nothing more to check
    try {
      socket.write(kTestReceipt);
      socket.shutdownSending();
      awaitReceiptTaken(socket, timings_);
    } catch (const PrintingError&) {
      reject(printing_code::kOutcomeUnknown);
    }
  } else {
    PrinterSocket socket = prepareLabelMode(*dialer_, endpoint, timings_);
    if (test) {
      try {
        socket.write(kTestLabelPage, timings_.labelPageWrite);
        if (checkLabelMode(socket, timings_.labelQueryWrite, timings_.labelPageReply) != nullptr)
          reject(printing_code::kOutcomeUnknown);
      } catch (const PrintingError&) {
        reject(printing_code::kOutcomeUnknown);
      }
    }
  }
  if (!markers_.write(*model, endpoint.text()))
    reject(test ? printing_code::kOutcomeUnknown : printing_code::kStorageFailed);
  return test ? Json{{"status", "accepted"}} : Json(nullptr);
}

Json NetworkTransport::check(const Json& args) const {
  return checkOrTest("printing_network_check", args, false);
}

Json NetworkTransport::test(const Json& args) const {
  return checkOrTest("printing_network_test", args, true);
}

Json NetworkTransport::discover() const {
  std::vector<uint32_t> candidates;
  try {
    candidates = discoveryCandidates(localAddresses_());
  } catch (const std::exception&) {
    reject(printing_code::kNetworkDiscoveryUnavailable);
  }
  if (candidates.empty())
    reject(printing_code::kNetworkDiscoveryUnavailable);
  return discoveryItems(probePrinters(candidates, *dialer_, timings_));
}

}  // namespace kestrova::host
