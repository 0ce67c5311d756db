// The host bridge: the one door from the business core to the host's named commands.
//
// invoke(command, args) returns the command's JSON value or throws HostRejection carrying the
// host's rejection text unchanged. The argument object is passed as the host expects it (see
// calling_convention.h for how records are wrapped). Implementations are thread-safe: a page's
// background threads and its transaction chain may call at the same time.
//
// A page without a host has no bridge at all (a null pointer); each adapter then applies its own
// fallback or fails with its own "not available" error.
#pragma once

#include <memory>
#include <string>

#include "app/platform/app_error.h"
#include "base/json.h"

namespace kestrova::app {

// A command's rejection: the host's text, unchanged (it may be empty).
class HostRejection : public AppError {
 public:
  explicit HostRejection(const std::string& text) : AppError(text) {}
};

class HostBridge {
 public:
  virtual ~HostBridge() = default;
  virtual Json invoke(const std::string& command, const Json& args) = 0;
};

using HostBridgePtr = std::shared_ptr<HostBridge>;

}  // namespace kestrova::app
