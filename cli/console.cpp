#include "cli/console.h"

#include "base/json_input.h"
#include "cli/json_lines.h"
#include "host/core/command.h"

namespace kestrova::cli {
namespace {

std::string errorLine(const std::string& text) {
  Json answer = Json::object();
  answer["error"] = text;
  // No indentation keeps the answer on one line; invalid UTF-8 is replaced, where the default
  // handler would throw.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string HostConsole::runLine(const std::string& line) {
  Json request;
  try {
    request = parseJsonInput(line);
  } catch (const JsonInputError& error) {
    return errorLine(std::string("Malformed console line: ") + error.what());
  }
  if (!request.is_object())
    return errorLine("Malformed console line: expected a JSON object");
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    return errorLine("Malformed console line: \"command\" must be a string");
  }
  Json args = Json::object();
  if (const auto found = request.find("args"); found != request.end() && !found->is_null()) {
    if (!found->is_object())
      return errorLine("Malformed console line: \"args\" must be an object");
    args = *found;
  }

  dialogs_.clearAnswers();
  if (const auto dialog = request.find("dialog"); dialog != request.end()) {
    if (dialog->is_null()) {
      dialogs_.answer(std::nullopt);
    } else if (dialog->is_string()) {
      dialogs_.answer(std::filesystem::path(dialog->get<std::string>()));
    } else {
      return errorLine("Malformed console line: \"dialog\" must be a path or null");
    }
  }

  Json answer = Json::object();
  try {
    answer["ok"] = host_.invoke(command->get<std::string>(), args);
  } catch (const host::CommandError& error) {
    answer = Json::object();
    answer["error"] = error.what();
  }
  dialogs_.clearAnswers();
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int HostConsole::run(std::istream& in, std::ostream& out) {
  return runJsonLines(in, out, [this](const std::string& line) { return runLine(line); });
}

}  // namespace kestrova::cli
