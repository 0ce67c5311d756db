// How the business core calls a host command and detects the host.
//
// invokeHostCommand() shapes the argument object: commands that take a record get it as the member
// "request"; the commands without an argument get an empty object; desktop_print_document gets its
// page-size record itself. A rejection is re-raised as HostRejection with the host's text; a
// rejection whose text is blank after trimming passes through as it came.
#pragma once

#include <string>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::app {

// True for the commands that take no argument.
bool isNoArgumentCommand(const std::string& command);

// The argument object for command with its record (ignored for no-argument commands).
Json commandArguments(const std::string& command, const Json& record);

// Invokes the command with its record through the bridge (which must be present).
Json invokeHostCommand(HostBridge& bridge, const std::string& command,
                       const Json& record = Json::object());

// Host detection: a page runs inside the desktop host exactly when it has a bridge.
inline bool isDesktopHostRuntime(const HostBridgePtr& bridge) {
  return bridge != nullptr;
}
inline bool isDesktopHostUnavailable(const HostBridgePtr& bridge) {
  return bridge == nullptr;
}
// "desktop" with a bridge, "mobile" without.
inline const char* presentationMode(const HostBridgePtr& bridge) {
  return bridge ? "desktop" : "mobile";
}

// Asks the host to reveal the main window (closing the splash); does nothing without a host.
void showDesktopMainWindow(const HostBridgePtr& bridge);

}  // namespace kestrova::app
