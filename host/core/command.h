// The command surface: named commands with one JSON argument object, answered by one JSON value
// or rejected with one human-readable text.
//
// A handler fails by throwing CommandError(text); the text is the rejection, unchanged. Any other
// exception escaping a handler is an unexpected failure of the body and rejects with
// "Desktop background task failed: " + its text (the host keeps serving).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace kestrova::host {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a command body runs. Worker: on the host's pool of blocking workers (bodies that touch
// files, databases, the credential store, the network or a printer). Inline: on the thread that
// dispatched it (status reads, dialog-driven commands and the reveal).
enum class Execution { Worker, Inline };

using CommandHandler = std::function<Json(const Json& args)>;

struct Command {
  std::string name;
  Execution execution;
  CommandHandler handler;
};

inline constexpr const char* kBackgroundTaskFailedPrefix = "Desktop background task failed: ";

}  // namespace kestrova::host
