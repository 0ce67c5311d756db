// The page's business calls answered as one text: a message {"kind": "calls", "calls": [{"op":
// ..., "args": {...}}, ...]} (page_message.h) gets a JSON array of answers in order, each {"ok":
// ...} or {"error": {"code": ..., "message": ...}}. Used by both ways a page reaches the window
// process (script messages and the page channel). Never throws; a malformed message is answered
// with the error "Malformed bridge message", and so is a malformed call in its place of the array.
// Thread-safe as FrontEndService::call is.
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::cli {
class FrontEndService;
}

namespace kestrova::shell {

// The answers to the calls of a message already read (`calls`: its array of calls).
std::string answerPageCalls(cli::FrontEndService& service, const Json& calls);
// The same for a message still in its text form.
std::string answerPageCallsText(cli::FrontEndService& service, const std::string& message);
// A JSON value as compact text (invalid UTF-8 replaced).
std::string dumpPageAnswer(const Json& value);

}  // namespace kestrova::shell
