/*
 * Both entry points lead into one loop that hands the calls to the service in order and serialises
 * the collected answers.
 */
#include "shell/desktop/page_calls.h"

#include "cli/front_end_service.h"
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

std::string answerPageCalls(cli::FrontEndService& service, const Json& message) {
  const auto calls = message.is_object() ? message.find("calls") : message.end();
  if (!message.is_object() || calls == message.end() || !calls->is_array())
    return dumpPageAnswer(malformed());
  Json answers = Json::array();
  for (const Json& call : *calls) {
    if (!call.is_object()) {
      // A bad entry still takes its slot, so answers line up with calls by index: [{...}, 5] gives
      // two answers.
      answers.push_back(malformed());
      continue;
    }
    const auto op = call.find("op");
    const auto args = call.find("args");
    // A missing or non-string op still reaches the service, as an empty name.
    const std::string name = op != call.end() && op->is_string() ? op->get<std::string>() : "";
    if (startTraceEnabled())
      startTrace("calling " + name);
    answers.push_back(service.call(name, args != call.end() ? *args : Json::object()));
  }
  return dumpPageAnswer(answers);
}

std::string answerPageCallsText(cli::FrontEndService& service, const std::string& message) {
  // With exceptions off, unparsable text becomes a discarded value, which fails the is_object
  // check.
  return answerPageCalls(service, Json::parse(message, nullptr, false));
}

}  // namespace kestrova::shell
