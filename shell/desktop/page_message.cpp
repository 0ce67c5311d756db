#include "shell/desktop/page_message.h"

#include "base/json_input.h"
#include "base/json_members.h"

namespace kestrova::shell {
namespace {

// The text member `name`, or nullopt when it is missing or not text.
std::optional<std::string> textMember(const Json& object, std::string_view name) {
  const Json& member = memberOrNull(object, name);
  if (!member.is_string())
    return std::nullopt;
  return member.get<std::string>();
}

// The "args" member as an object ({} when missing or null), or nullopt when it is anything else.
std::optional<Json> argsMember(const Json& object) {
  const Json& args = memberOrNull(object, "args");
  if (args.is_null())
    return Json::object();
  if (!args.is_object())
    return std::nullopt;
  return args;
}

}  // namespace

std::optional<PageMessage> readPageMessage(std::string_view text) {
  const Json message = parseJsonInputOrDiscarded(text);
  if (!message.is_object())
    return std::nullopt;
  const std::optional<std::string> kind = textMember(message, "kind");
  if (!kind)
    return std::nullopt;
  PageMessage read;
  if (*kind == "calls") {
    const Json& calls = memberOrNull(message, "calls");
    if (!calls.is_array())
      return std::nullopt;
    read.kind = PageMessage::Kind::Calls;
    read.calls = calls;
    return read;
  }
  const char* nameMember = nullptr;
  if (*kind == "invoke") {
    read.kind = PageMessage::Kind::Invoke;
    nameMember = "command";
  } else if (*kind == "window") {
    read.kind = PageMessage::Kind::Window;
    nameMember = "action";
  } else {
    return std::nullopt;
  }
  std::optional<std::string> name = textMember(message, nameMember);
  std::optional<Json> args = argsMember(message);
  if (!name || !args)
    return std::nullopt;
  read.name = std::move(*name);
  read.args = std::move(*args);
  return read;
}

std::optional<PageCall> readPageCall(const Json& call) {
  std::optional<std::string> op = textMember(call, "op");
  std::optional<Json> args = argsMember(call);
  if (!call.is_object() || !op || !args)
    return std::nullopt;
  return PageCall{std::move(*op), std::move(*args)};
}

}  // namespace kestrova::shell
