#include "host/printing/label_mode.h"

#include <thread>

#include "base/ascii.h"
#include "base/trim.h"
#include "host/printing/printing_error.h"

namespace kestrova::host {
namespace {

constexpr size_t kMaxReplyBytes = 256;
constexpr std::string_view kLabelModelReply = "model:xp-300b";

const char* judgeReply(std::string_view reply) {
  for (char c : reply) {
    if (static_cast<unsigned char>(c) > 0x7F)
      return printing_code::kNetworkModelRequired;
  }
  return equalsIgnoringAsciiCase(trimAscii(reply), kLabelModelReply)
             ? nullptr
             : printing_code::kNetworkModelRequired;
}

SteadyTime freshDeadline(const NetworkTimings& timings) {
  return std::chrono::steady_clock::now() + timings.conversation;
}

}  // namespace

const char* checkLabelMode(PrinterSocket& socket, Millis writeLimit, Millis window) {
  try {
    socket.write(kModelQuery, writeLimit);
  } catch (const PrintingError&) {
    return printing_code::kNetworkConnection;
  }
  const SteadyTime until = std::min(socket.deadline(), std::chrono::steady_clock::now() + window);
  char reply[kMaxReplyBytes];
  size_t length = 0;
  while (length < kMaxReplyBytes) {
    const auto left = std::max(
        Millis(0), std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()));
    const ReadResult read = socket.read(reply + length, kMaxReplyBytes - length, left);
    switch (read.status) {
      case ReadStatus::Data:
        break;
      case ReadStatus::TimedOut:
        return length == 0 ? printing_code::kNetworkLabelModeRequired
                           : printing_code::kNetworkConnection;
      case ReadStatus::Closed:
        return length == 0 ? printing_code::kNetworkLabelModeRequired
                           : printing_code::kNetworkConnection;
      case ReadStatus::Reset:
      case ReadStatus::Failed:
        return printing_code::kNetworkConnection;
    }
    const std::string_view added(reply + length, read.bytes);
    length += read.bytes;
    if (added.find('\n') != std::string_view::npos)
      return judgeReply(std::string_view(reply, length));
  }
  return printing_code::kNetworkModelRequired;
}

PrinterSocket prepareLabelMode(const PrinterDialer& dialer, const NetworkEndpoint& endpoint,
                               const NetworkTimings& timings) {
  {
    PrinterSocket socket = dialer.connect(endpoint, timings.connect, freshDeadline(timings));
    const char* failure = checkLabelMode(socket, timings.labelQueryWrite, timings.labelReply);
    if (failure == nullptr)
      return socket;
    if (std::string_view(failure) != printing_code::kNetworkLabelModeRequired)
      throw PrintingError(failure);
  }
  try {
    PrinterSocket socket = dialer.connect(endpoint, timings.connect, freshDeadline(timings));
    socket.write(kLabelLanguageSwitch, timings.languageSwitchWrite);
  } catch (const PrintingError&) {
    // The switch may not have gone out; the polling below finds out whether the printer changed.
  }
  const SteadyTime giveUp = std::chrono::steady_clock::now() + timings.restartWindow;
  while (std::chrono::steady_clock::now() < giveUp) {
    try {
      PrinterSocket socket =
          dialer.connect(endpoint, timings.restartConnect, freshDeadline(timings));
      const char* failure = checkLabelMode(socket, timings.labelQueryWrite, timings.restartReply);
      if (failure == nullptr)
        return socket;
      if (std::string_view(failure) == printing_code::kNetworkModelRequired)
        throw PrintingError(failure);
    } catch (const PrintingError& error) {
      if (error.code() == printing_code::kNetworkModelRequired)
        throw;
    }
    std::this_thread::sleep_for(timings.restartPoll);
  }
  throw PrintingError(printing_code::kNetworkPrinterRestarting);
}

}  // namespace kestrova::host
