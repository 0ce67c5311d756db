#include "shell/desktop/page_calls.h"

#include "cli/front_end_service.h"
#include "shell/desktop/page_message.h"
#include "shell/desktop/start_trace.h"

namespace kestrova::shell {
namespace {

Json malformed() {
  return Json{{"error", {{"code", nullptr}, {"message", "Malformed bridge message"}}}};
}

}  // namespace

std::string dumpPageAnswer(const Json& value) {
  // The default error handler would throw on invalid UTF-8 instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answerPageCalls(cli::FrontEndService& service, const Json& calls) {
  if (!calls.is_array())
    return dumpPageAnswer(malformed());
  Json answers = Json::array();
  for (const Json& call : calls) {
    const std::optional<PageCall> read = readPageCall(call);
    if (!read) {
      answers.push_back(malformed());
      continue;
    }
    if (startTraceEnabled())
      startTrace("calling " + read->op);
    answers.push_back(service.call(read->op, read->args));
  }
  return dumpPageAnswer(answers);
}

std::string answerPageCallsText(cli::FrontEndService& service, const std::string& message) {
  const std::optional<PageMessage> read = readPageMessage(message);
  if (!read || read->kind != PageMessage::Kind::Calls)
    return dumpPageAnswer(malformed());
  return answerPageCalls(service, read->calls);
}

}  // namespace kestrova::shell
