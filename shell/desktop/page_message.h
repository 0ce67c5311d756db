// A message of the main window's page to the window process, read from its text with checked
// lookups only: the page is web content, so a message may have any shape, and a member of the
// wrong type must end as a refused message, never as an exception on whatever thread reads it.
//
// The messages the page's bridge script sends:
//   {"kind": "calls",  "calls": [{"op": "<operation>", "args": {...}}, ...]}
//   {"kind": "invoke", "command": "<host command>", "args": {...}}
//   {"kind": "window", "action": "<window operation>", "args": {...}}
// "args" may be left out or null (read as {}). The calls of a "calls" message are checked one by
// one when they are answered (page_calls.h), so that one bad call does not refuse its neighbours.
// Thread-safe (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kestrova::shell {

struct PageMessage {
  enum class Kind { Calls, Invoke, Window };
  Kind kind = Kind::Calls;
  std::string name;            // the command (invoke) or the action (window); empty for calls
  Json args = Json::object();  // an object (invoke, window)
  Json calls = Json::array();  // an array (calls)
};

// The message, or nullopt when the text is not JSON (or nests too deep, base/json_input.h), is not
// an object, names no known kind or has a member of the wrong type.
std::optional<PageMessage> readPageMessage(std::string_view text);

// One call of a "calls" message: its operation and its arguments (an object).
struct PageCall {
  std::string op;
  Json args = Json::object();
};

// The call, or nullopt when it is not an object with a text "op" and object (or absent) "args".
std::optional<PageCall> readPageCall(const Json& call);

}  // namespace kestrova::shell
